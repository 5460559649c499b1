// The ledger of our own presses that the X11 listener leaves out. On an
// Xwayland that routes XTest through the compositor our presses come back as
// its keyboard's, in the order sent, mixed with the user's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/x11/x11_shared.h"

namespace chatglot::platform::x11 {
namespace {

// 's' + keycode: we sent a press; 'x' / 'r' + keycode: a press came from the
// XTEST device / back from the compositor (ours or the user's); 'w' + count:
// the newest presses were withheld. Returns, for each press seen, whether it
// was taken for ours.
std::string run(const std::vector<std::pair<char, unsigned>>& steps) {
  OwnKeystrokes ledger;
  ledger.setListening(true);
  std::string ours;
  for (const auto& [what, value] : steps) {
    if (what == 's') ledger.sent(value);
    if (what == 'w') ledger.forgetNewest(value);
    if (what == 'x') ours += ledger.consume(value) ? 'o' : 'u';
    if (what == 'r') ours += ledger.consumeReturned(value) ? 'o' : 'u';
  }
  return ours;
}

TEST(X11OwnKeystrokes, OursAreTakenInTheOrderSentTheUsersStillCount) {
  const struct {
    const char* name;
    std::vector<std::pair<char, unsigned>> steps;
    const char* ours;
  } cases[] = {
      {"through XTEST, in any order", {{'s', 10}, {'s', 11}, {'x', 11}, {'x', 10}, {'x', 10}}, "oou"},
      {"back from the compositor, in order", {{'s', 10}, {'s', 11}, {'r', 10}, {'r', 11}}, "oo"},
      // The user's key between two of ours, even one of a key we pressed
      // earlier: only the oldest of ours on its way can come next.
      {"the user's key meanwhile", {{'s', 10}, {'s', 11}, {'r', 10}, {'r', 10}, {'r', 11}}, "ouo"},
      {"the user's key before ours come back", {{'s', 10}, {'r', 12}, {'r', 10}}, "uo"},
      // Presses the compositor withheld never come back; what follows is
      // the user's, and our next typing is known again.
      {"withheld presses", {{'s', 10}, {'s', 11}, {'w', 2}, {'r', 10}, {'s', 12}, {'r', 12}}, "uo"},
      {"the older ones came back", {{'s', 10}, {'s', 11}, {'r', 10}, {'w', 1}, {'r', 11}}, "ou"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.steps), c.ours) << c.name;
}

TEST(X11OwnKeystrokes, NothingIsKeptWhileNoListenerRuns) {
  OwnKeystrokes ledger;
  ledger.sent(10);
  ledger.setListening(true);
  EXPECT_FALSE(ledger.consumeReturned(10));
  ledger.sent(10);
  ledger.setListening(false);
  ledger.setListening(true);
  EXPECT_FALSE(ledger.consume(10));
}

}  // namespace
}  // namespace chatglot::platform::x11
