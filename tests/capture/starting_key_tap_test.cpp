#include "capture/starting_key_tap.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/state.h"
#include "tests/support/fakes.h"

namespace chatglot {
namespace {

class StartingKeyTap : public ::testing::Test {
 protected:
  void TearDown() override { resetState(); }
};

// Key events as the listener reports them: "+" a press, "-" a release; a bare
// key is pressed and released. What was sent for translation, and whether a
// capture is still open at the end.
TEST_F(StartingKeyTap, AModifierStartsWhenTappedAnyOtherKeyWhenPressed) {
  const struct {
    const char* startingKey;
    std::vector<std::string> events;
    std::vector<std::string> sent;
    bool capturing;
  } cases[] = {
      {"Key.alt_r", {"Key.alt_r", "'h'", "'''", "'i'", "Key.alt_r"}, {"h'i"}, false},
      // AltGr as a modifier types into the phrase and neither opens nor closes.
      {"Key.alt_r", {"+Key.alt_r", "'@'", "-Key.alt_r"}, {}, false},
      {"Key.alt_r", {"Key.alt_r", "'a'", "+Key.alt_r", "'@'", "-Key.alt_r", "'b'", "Key.alt_r"}, {"a@b"}, false},
      {"Key.alt_r", {"Key.alt_r", "+Key.alt_r", "+Key.shift", "-Key.shift", "-Key.alt_r"}, {}, true},
      // A held key repeats; released with nothing else it is one tap.
      {"Key.alt_r", {"+Key.alt_r", "+Key.alt_r", "+Key.alt_r", "-Key.alt_r"}, {}, true},
      {"Key.alt_r", {"Key.alt_r", "+Key.alt_r", "+Key.alt_r", "'x'", "-Key.alt_r"}, {}, true},
      // Keys held before it, or released while it is down, leave it a tap.
      {"Key.alt_r", {"+Key.shift", "+Key.alt_r", "-Key.alt_r", "-Key.shift", "'a'", "Key.alt_r"}, {"a"}, false},
      {"Key.alt_r", {"+'a'", "+Key.alt_r", "-'a'", "-Key.alt_r", "'b'", "Key.alt_r"}, {"b"}, false},
      // The release of another modifier is no tap of the starting key.
      {"Key.alt_r", {"+Key.alt", "-Key.alt", "+Key.ctrl_r", "-Key.ctrl_r"}, {}, false},
      {"Key.shift", {"Key.shift", "+Key.shift", "'H'", "-Key.shift", "'i'", "Key.shift"}, {"Hi"}, false},
      {"Key.ctrl_r", {"Key.ctrl_r", "'a'", "+Key.ctrl_r", "'c'", "-Key.ctrl_r", "Key.ctrl_r"}, {"ac"}, false},
      {"Key.cmd", {"Key.cmd", "'a'", "Key.cmd"}, {"a"}, false},
      // Other keys act on their press; their release does nothing.
      {"Key.f8", {"+Key.f8", "'a'", "+Key.f8"}, {"a"}, false},
      {"Key.f8", {"Key.f8", "'a'", "Key.f8", "-Key.f8"}, {"a"}, false},
      {"x", {"+'x'", "'a'", "+'x'"}, {"a"}, false},
      {"Key.space", {"+Key.alt_r", "+Key.space", "'a'", "-Key.alt_r", "+Key.space"}, {"a"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.startingKey + std::string(": ") + testing::PrintToString(c.events));
    resetState();
    keyboard = std::make_unique<test::RecordingSynthesiser>(std::make_shared<std::vector<std::string>>());
    const auto requests = test::installFakeTranslation([](const std::string& text) { return text; });
    usersKeyboardKeys = {.starting_key = c.startingKey, .select_all_the_written_message = "ctrl+a"};
    for (const std::string& event : c.events) {
      const std::string key = event.substr(event[0] == '+' || event[0] == '-' ? 1 : 0);
      if (event[0] != '-') takeKeyPress(key);
      if (event[0] != '+') takeKeyRelease(key);
    }
    std::vector<std::string> sent;
    for (const auto& request : *requests) sent.push_back(request.text);
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(start_traduction, c.capturing);
  }
}

}  // namespace
}  // namespace chatglot
