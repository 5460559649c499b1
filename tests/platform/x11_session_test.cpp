#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "platform/backends.h"

namespace chatglot {
namespace {

struct Session {
  const char* name;
  const char* waylandDisplay;  // nullptr: unset
  const char* sessionType;
  bool wayland;
};

void PrintTo(const Session& session, std::ostream* out) { *out << session.name; }

void setOrUnset(const char* name, const char* value) {
  if (value == nullptr)
    ::unsetenv(name);
  else
    ::setenv(name, value, 1);
}

// Gives the variables back: later tests start chatglot with this environment.
class SessionNotice : public ::testing::TestWithParam<Session> {
 protected:
  void SetUp() override {
    for (auto& [name, value] : saved_)
      if (const char* now = std::getenv(name)) value = now;
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) setOrUnset(name, value ? value->c_str() : nullptr);
  }

 private:
  std::pair<const char*, std::optional<std::string>> saved_[3] = {
      {"WAYLAND_DISPLAY", {}}, {"XDG_SESSION_TYPE", {}}, {"DISPLAY", {}}};
};

TEST_P(SessionNotice, OnlyInAWaylandSession) {
  const Session& session = GetParam();
  setOrUnset("WAYLAND_DISPLAY", session.waylandDisplay);
  setOrUnset("XDG_SESSION_TYPE", session.sessionType);
  // Xwayland's: this machine has no keyboard device, so X11 is the listener.
  setOrUnset("DISPLAY", ":0");
  const std::string notice = platform::sessionNotice();
  if (!session.wayland) {
    EXPECT_EQ(notice, "");
    return;
  }
  EXPECT_NE(notice.find("Xwayland"), std::string::npos) << notice;
  EXPECT_NE(notice.find("SDL_VIDEODRIVER=x11"), std::string::npos) << notice;
  EXPECT_EQ(notice.find('\n'), std::string::npos) << notice;
}

const Session kSessions[] = {
    {"X11", nullptr, "x11", false},
    {"NothingSaid", nullptr, nullptr, false},
    {"Console", nullptr, "tty", false},
    {"EmptyWaylandDisplay", "", "x11", false},
    {"Wayland", "wayland-0", "wayland", true},
    {"WaylandDisplayOnly", "wayland-0", nullptr, true},
    // A nested compositor's terminal inside an X11 session: its X clients run through Xwayland too.
    {"NestedCompositor", "wayland-1", "x11", true},
    {"SessionTypeOnly", nullptr, "wayland", true},
};

INSTANTIATE_TEST_SUITE_P(Sessions, SessionNotice, ::testing::ValuesIn(kSessions),
                         [](const ::testing::TestParamInfo<Session>& session) { return session.param.name; });

}  // namespace
}  // namespace chatglot
