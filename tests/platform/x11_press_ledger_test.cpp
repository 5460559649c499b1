// The ledger of our own presses, which the X11 listener leaves out and the key
// echo waits for. On a plain server (and a plain Xwayland) ours come from the
// XTEST device; on an Xwayland that routes XTest through the compositor they
// come back as its keyboard's, in the order sent, mixed with the user's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/x11/x11_press_ledger.h"

namespace chatglot::platform::x11 {
namespace {

// 's' + keycode: we sent a press; 'x' / 'k' + keycode: the listener saw a
// press from the XTEST device / from a keyboard (ours back from the
// compositor, or the user's); 'X' / 'K': the key echo saw one so; 'w' + 1 / 0:
// what has not come back to the echo was withheld, and may still come (the
// compositor asks the user) / went outside X. Returns, for each press seen,
// whether it was taken for ours.
std::string run(KeyRoute route, bool echoing, const std::vector<std::pair<char, unsigned>>& steps) {
  PressLedger ledger;
  ledger.setListening(true);
  ledger.setEchoing(echoing);
  ledger.setRoute(route);
  std::string ours;
  for (const auto& [what, value] : steps) {
    if (what == 's') ledger.sent(value);
    if (what == 'w') ledger.forgetWithheld(value != 0);
    if (what == 'x' || what == 'k') ours += ledger.heard(value, what == 'x') ? 'o' : 'u';
    if (what == 'X' || what == 'K') ours += ledger.returned(value, what == 'X') ? 'o' : 'u';
  }
  return ours;
}

TEST(X11PressLedger, OursAreTakenInTheOrderSentTheUsersStillCount) {
  using enum KeyRoute;
  const struct {
    const char* name;
    KeyRoute route;
    bool echoing;
    std::vector<std::pair<char, unsigned>> steps;
    const char* ours;
  } cases[] = {
      {"plain X server", direct, false, {{'s', 10}, {'s', 11}, {'x', 10}, {'x', 11}, {'x', 11}}, "oou"},
      // The user presses the key we type next: it comes from the keyboard,
      // ours from the XTEST device, on Xorg and on a plain Xwayland alike.
      {"the user's key first, plain server", direct, false, {{'s', 10}, {'s', 11}, {'k', 10}, {'x', 10}, {'x', 11}},
       "uoo"},
      {"the user's key first, plain Xwayland", unknown, true,
       {{'s', 50}, {'X', 50}, {'x', 50}, {'s', 10}, {'s', 11}, {'k', 10}, {'x', 10}, {'x', 11}}, "oouoo"},
      {"another program's XTest press", direct, false, {{'s', 10}, {'x', 12}, {'x', 10}}, "uo"},
      {"back from the compositor, in order", unknown, true,
       {{'s', 50}, {'K', 50}, {'k', 50}, {'s', 10}, {'s', 11}, {'K', 10}, {'K', 11}, {'k', 10}, {'k', 11}},
       "oooooo"},
      // Only the oldest of ours on its way can come next: a user's key
      // between two of ours still counts, even one we pressed earlier. The
      // same keycode as the oldest is the limit: it is taken for ours.
      {"the user's key meanwhile, compositor", compositor, true,
       {{'s', 10}, {'s', 11}, {'k', 10}, {'k', 10}, {'k', 11}}, "ouo"},
      {"the user's key before ours come back", compositor, true, {{'s', 10}, {'k', 12}, {'k', 10}}, "uo"},
      // On the compositor route nothing of ours comes from the XTEST device.
      {"an XTest press on the compositor route", compositor, true, {{'s', 10}, {'x', 10}, {'k', 10}}, "uo"},
      // Presses that went to a window outside X never come back; what follows
      // is the user's, and our next typing is known again.
      {"presses gone outside X", compositor, true, {{'s', 10}, {'s', 11}, {'w', 0}, {'k', 10}, {'s', 12}, {'K', 12}, {'k', 12}},
       "uoo"},
      {"the older ones came back", compositor, true,
       {{'s', 10}, {'s', 11}, {'K', 10}, {'k', 10}, {'w', 0}, {'K', 11}, {'k', 11}}, "oouu"},
      // The lone Shift withheld while the compositor asked, delivered once the
      // user allows: still ours, not a Shift starting key of the user's.
      {"a withheld Shift delivered late", unknown, true,
       {{'s', 50}, {'w', 1}, {'K', 50}, {'k', 50}, {'s', 10}, {'K', 10}, {'k', 10}, {'k', 50}}, "uooou"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.route, c.echoing, c.steps), c.ours) << c.name;
}

TEST(X11PressLedger, TheFirstReturnTellsTheRoute) {
  PressLedger ledger;
  ledger.setEchoing(true);
  ledger.sent(50);
  EXPECT_TRUE(ledger.awaitingReturn());
  EXPECT_TRUE(ledger.returned(50, true));
  EXPECT_EQ(ledger.route(), KeyRoute::direct);
  ledger.sent(10);  // nothing to wait for on the direct route
  EXPECT_FALSE(ledger.awaitingReturn());

  ledger.setEchoing(true);  // a new synthesiser
  ledger.sent(50);
  EXPECT_TRUE(ledger.returned(50, false));
  EXPECT_EQ(ledger.route(), KeyRoute::compositor);
  ledger.sent(10);
  EXPECT_TRUE(ledger.awaitingReturn());
}

// The echo waits for our releases too on the compositor route: a keycode
// typed on is rebound only once its release is back, as wine works out a
// release's key from the keymap it reads it with. 'r' + keycode: we sent a
// release; 'R' / 'Q': the echo saw a release from a keyboard / the XTEST
// device; '?': whether the echo still waits ('w' waits, '-' does not).
std::string echo(KeyRoute route, const std::vector<std::pair<char, unsigned>>& steps) {
  PressLedger ledger;
  ledger.setListening(true);
  ledger.setEchoing(true);
  ledger.setRoute(route);
  std::string seen;
  for (const auto& [what, value] : steps) {
    if (what == 's') ledger.sent(value);
    if (what == 'r') ledger.sentRelease(value);
    if (what == 'k') seen += ledger.heard(value, false) ? 'o' : 'u';
    if (what == 'K') seen += ledger.returned(value, false) ? 'o' : 'u';
    if (what == 'X') seen += ledger.returned(value, true) ? 'o' : 'u';
    if (what == 'R') seen += ledger.returned(value, false, false) ? 'o' : 'u';
    if (what == 'Q') seen += ledger.returned(value, true, false) ? 'o' : 'u';
    if (what == '?') seen += ledger.awaitingReturn() ? 'w' : '-';
  }
  return seen;
}

TEST(X11PressLedger, TheEchoWaitsForOurReleasesOnTheCompositorRoute) {
  using enum KeyRoute;
  const struct {
    const char* name;
    KeyRoute route;
    std::vector<std::pair<char, unsigned>> steps;
    const char* seen;
  } cases[] = {
      // Shift, a, up a, up Shift: the presses back are not enough.
      {"presses back, releases on their way", compositor,
       {{'s', 50}, {'s', 38}, {'r', 38}, {'r', 50}, {'K', 50}, {'K', 38}, {'?', 0}, {'R', 38}, {'?', 0}, {'R', 50}, {'?', 0}},
       "oowowo-"},
      // Presses and releases each in their order; a press coming between
      // our releases does not stall them.
      {"each in its own order", compositor,
       {{'s', 10}, {'r', 10}, {'s', 11}, {'r', 11}, {'K', 10}, {'K', 11}, {'R', 11}, {'R', 10}, {'R', 11}, {'?', 0}},
       "oouoo-"},
      // The user's release of another key is not ours; of the same keycode
      // it is (the limit, as for presses).
      {"the user's release meanwhile", compositor,
       {{'s', 10}, {'r', 10}, {'K', 10}, {'R', 30}, {'?', 0}, {'R', 10}, {'?', 0}}, "ouwo-"},
      // The listener never waits for or takes a release.
      {"the listener is not held up by releases", compositor,
       {{'s', 10}, {'r', 10}, {'s', 11}, {'k', 10}, {'k', 11}}, "oo"},
      // A plain Xwayland: the lone Shift back from the XTEST device tells the
      // route, and nothing more is waited for, releases neither.
      {"plain Xwayland", unknown,
       {{'s', 50}, {'r', 50}, {'Q', 50}, {'X', 50}, {'Q', 50}, {'?', 0}, {'s', 10}, {'r', 10}, {'?', 0}}, "uou--"},
      {"the compositor route found by the first press", unknown,
       {{'s', 50}, {'r', 50}, {'R', 50}, {'K', 50}, {'?', 0}, {'R', 50}, {'?', 0}}, "uowo-"},
  };
  for (const auto& c : cases) EXPECT_EQ(echo(c.route, c.steps), c.seen) << c.name;
}

TEST(X11PressLedger, NothingIsKeptForAReaderThatIsNotThere) {
  PressLedger ledger;
  ledger.setRoute(KeyRoute::direct);
  ledger.sent(10);
  ledger.setListening(true);
  EXPECT_FALSE(ledger.heard(10, true));
  ledger.sent(10);
  ledger.setListening(false);
  ledger.setListening(true);
  EXPECT_FALSE(ledger.heard(10, true));
  // Without a listener the echo's presses are still followed.
  ledger.setListening(false);
  ledger.setEchoing(true);
  ledger.sent(10);
  EXPECT_TRUE(ledger.awaitingReturn());
  EXPECT_TRUE(ledger.returned(10, false));
  EXPECT_FALSE(ledger.awaitingReturn());
}

}  // namespace
}  // namespace chatglot::platform::x11
