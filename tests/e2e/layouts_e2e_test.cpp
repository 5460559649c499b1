// Capture on the player's own layout: AltGr, dead keys and groups, with
// presses that come from the keyboard device, into a GTK entry and into a Tk
// entry (Xlib's input method). The phrase is what the chat line shows.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

namespace chatglot {
namespace {

using test::Settings;

struct LayoutCase {
  std::string name;
  std::string layout;                // setxkbmap's arguments
  std::vector<std::string> actions;  // "#N" taps keycode N, "Key.x" a named key; text is typed
  std::string phrase;                // what the GTK entry shows, and what is sent
  std::string xlibShows;             // what Tk shows where it differs ("" where it does not)
  std::string next;                  // a second message, typed as it is
};

// evdev keycodes of dead keys: the key right of Ü/P (fr ^), and the
// apostrophe key (es ´, br ~, us(intl) ').
const LayoutCase kCases[] = {
    {"de", "de", {"schreib an a@b.de bitte, äöü ß"}, "schreib an a@b.de bitte, äöü ß", "", "ok"},
    {"fr", "fr", {"ça co", "#34", "ute 5€, fen", "#34", "etre azerty"}, "ça coûte 5€, fenêtre azerty", "", "ok"},
    {"es", "es", {"m", "#48", "as año"}, "más año", "", "ok"},
    {"pl", "pl", {"dzięki, łąka"}, "dzięki, łąka", "", "ok"},
    {"br", "br", {"n", "#48", "ao"}, "não", "", "ok"},
    // A dead key that composes nothing shows as itself and keeps the key after
    // it in GTK; Xlib's input method drops both.
    {"us_intl", "-layout us -variant intl", {"don", "#48", "t worry, caf", "#48", "e ", "#48", " ok"},
     "don´t worry, café 'ok", "don worry, café 'ok", "ok"},
    {"ru", "ru", {"привет, как дела"}, "привет, как дела", "", "да"},
    {"us_ru_group_switch", "-layout us,ru -option grp:caps_toggle", {"hi ", "Key.caps_lock", "привет", "Key.caps_lock", " ok"},
     "hi привет ok", "", "ok"},
};

using Param = std::tuple<LayoutCase, std::string, bool>;  // case, starting key, Tk

class Layouts : public test::RunningChatglot, public ::testing::WithParamInterface<Param> {};

TEST_P(Layouts, PhraseIsWhatTheChatLineShows) {
  const auto& [c, key, tk] = GetParam();
  if (tk) newChatLine = [](const std::string& display) { return std::make_unique<test::TkEntry>(display); };
  startChatglot(Settings{"fr", key, tk ? "ctrl+/" : ""}, c.layout);
  const std::string shows = tk && !c.xlibShows.empty() ? c.xlibShows : c.phrase;

  keys->tap(startingKey);
  if (!key.empty() && !key.starts_with("Key.")) {
    // A character starting key types itself too: the chat line's message is what follows.
    ASSERT_EQ(entry->waitForText(key), key);
    entry->setText("");
  }
  for (const std::string& action : c.actions) {
    if (action.starts_with('#'))
      keys->tap(static_cast<unsigned>(std::stoul(action.substr(1))));
    else if (action.starts_with("Key."))
      keys->tap(action);
    else
      keys->type(action);
  }
  EXPECT_EQ(entry->settledText(shows, std::chrono::seconds(2)), shows);
  keys->tap(startingKey);
  waitForRequests(1);
  EXPECT_EQ(phrasesSent(), std::vector<std::string>{c.phrase});
  EXPECT_EQ(entry->waitForText("[fr] " + c.phrase), "[fr] " + c.phrase);

  // Still in step: the next message is a capture of its own.
  entry->setText("");
  capture(c.next);
  waitForRequests(2);
  EXPECT_EQ(phrasesSent(), (std::vector<std::string>{c.phrase, c.next}));
  EXPECT_EQ(entry->waitForText("[fr] " + c.next), "[fr] " + c.next);
  EXPECT_EQ(chatglot->error(), "");
}

std::string name(const ::testing::TestParamInfo<Param>& info) {
  const auto& [c, key, tk] = info.param;
  const std::string keyName = key.empty() ? "AltR" : key == "Key.f8" ? "F8" : "Character";
  return c.name + "_" + keyName + (tk ? "_Tk" : "_Gtk");
}

// The default starting key (right Alt, tapped), a character every one of
// these layouts has, and an F-key.
INSTANTIATE_TEST_SUITE_P(Capture, Layouts,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values("", "1", "Key.f8"),
                                            ::testing::Bool()),
                         name);

// Right Alt held long enough for the server to repeat keys, then released
// with nothing else pressed, is one tap; held while another key is pressed,
// it is AltGr and no tap at all.
class RightAlt : public test::RunningChatglot {};

TEST_F(RightAlt, HeldItIsOneTapAsAltGrItIsNone) {
  startChatglot({}, "de");
  const unsigned rightAlt = keys->keycodeOf("Key.alt_r");
  keys->press(rightAlt);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));  // past the server's repeat delay
  keys->release(rightAlt);
  keys->type("a@b");
  keys->press(rightAlt);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  keys->tap(keys->keycodeOf("q"));
  keys->release(rightAlt);
  keys->tap("Key.alt_r");
  waitForRequests(1);
  EXPECT_EQ(phrasesSent(), std::vector<std::string>{"a@b@"});
  EXPECT_EQ(entry->waitForText("[fr] a@b@"), "[fr] a@b@");
}

// A dead key still pending at the closing press never swallows it: an F-key
// ends the sequence, and the chat line shows the dead key's own character;
// right Alt is a modifier and leaves it pending, and the chat line is still
// erased (GTK and Tk would take the select-all chord as the key that ends
// it). Either way the next message is a capture of its own.
using DeadKeyParam = std::tuple<std::string, bool>;  // starting key, Tk

class DeadKeyAtTheEnd : public test::RunningChatglot, public ::testing::WithParamInterface<DeadKeyParam> {};

TEST_P(DeadKeyAtTheEnd, ClosingPressStillCloses) {
  const auto& [key, tk] = GetParam();
  if (tk) newChatLine = [](const std::string& display) { return std::make_unique<test::TkEntry>(display); };
  startChatglot(Settings{"fr", key, tk ? "ctrl+/" : ""}, "fr");
  // Tk, as Xlib's input method, drops a dead key that an F-key ends.
  const std::string phrase = key.empty() || tk ? "salut " : "salut ^";
  keys->tap(startingKey);
  keys->type("salut ");
  keys->tap(34u);  // ^
  keys->tap(startingKey);
  waitForRequests(1);
  EXPECT_EQ(phrasesSent(), std::vector<std::string>{key.empty() ? "salut " : "salut ^"});
  const std::string typed = "[fr] " + phrasesSent().front();
  EXPECT_EQ(entry->waitForText(typed), typed) << "the chat line as typed into a line that showed " << phrase;
  entry->setText("");
  capture("ok");
  waitForRequests(2);
  EXPECT_EQ(phrasesSent().back(), "ok");
  EXPECT_EQ(entry->waitForText("[fr] ok"), "[fr] ok");
}

std::string deadKeyName(const ::testing::TestParamInfo<DeadKeyParam>& info) {
  const auto& [key, tk] = info.param;
  return std::string(key.empty() ? "AltR" : "F8") + (tk ? "_Tk" : "_Gtk");
}

INSTANTIATE_TEST_SUITE_P(Capture, DeadKeyAtTheEnd,
                         ::testing::Combine(::testing::Values("", "Key.f8"), ::testing::Bool()), deadKeyName);

}  // namespace
}  // namespace chatglot
