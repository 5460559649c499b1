#include "platform/listener_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace chatglot::platform {
namespace {

using Kind = ListenerChoice::Kind;

TEST(ListenerChoice, ByTheSessionAndTheAccessToTheKeyboards) {
  const struct {
    const char* what;
    DesktopSession session;
    Kind kind;
    std::vector<std::string> said;  // in the notice; none: no notice
  } cases[] = {
      {"an X session keeps RECORD, devices or not", {false, true, 2, 2, ""}, Kind::x11, {}},
      {"Wayland with access", {true, true, 2, 1, "/dev/input/event4"}, Kind::evdev, {}},
      {"Wayland without X and with access", {true, false, 1, 1, ""}, Kind::evdev, {}},
      {"Wayland, devices refused",
       {true, true, 2, 0, "/dev/input/event3"},
       Kind::x11,
       {"/dev/input/event3", "Xwayland", "input group", "usermod -aG input", "log in again"}},
      {"devices refused and no X", {true, false, 1, 0, "/dev/input/event3"}, Kind::none, {"no X display", "input group"}},
      {"no keyboard device", {true, true, 0, 0, ""}, Kind::x11, {"Xwayland", "SDL_VIDEODRIVER=x11"}},
      {"no keyboard device, no X", {true, false, 0, 0, ""}, Kind::none, {"no X display", "no keyboard device"}},
  };
  for (const auto& c : cases) {
    const ListenerChoice choice = chooseListener(c.session);
    EXPECT_EQ(choice.kind, c.kind) << c.what;
    if (c.said.empty()) {
      EXPECT_EQ(choice.notice, "") << c.what;
    }
    for (const std::string& part : c.said) EXPECT_NE(choice.notice.find(part), std::string::npos) << c.what << ": " << choice.notice;
    EXPECT_EQ(choice.notice.find('\n'), std::string::npos) << c.what;
  }
}

}  // namespace
}  // namespace chatglot::platform
