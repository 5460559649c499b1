// The whole program as a player uses it: chatglot on a pseudo-terminal under
// its own X server, a GTK entry as the game's chat line, key presses that come
// from the keyboard device as a person's would, and a stand-in translation
// service on 127.0.0.1.
#include <gtest/gtest.h>
#include <thread>
#include <utf8.h>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/cpu_load.h"

// Last: Xlib's macros clash with GoogleTest's names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace chatglot {
namespace {

using namespace std::chrono_literals;
using test::Settings;

class WholeProgram : public test::RunningChatglot {};

struct Flow {
  std::string name;
  Settings settings;
  std::string layout;
  unsigned group;
  std::vector<std::string> actions;  // between the two presses of the starting key
  std::string phrase;                // what reaches the service
  std::string typed;                 // what the chat line holds at the end
};

void PrintTo(const Flow& flow, std::ostream* out) { *out << flow.name; }

class Flows : public WholeProgram, public ::testing::WithParamInterface<Flow> {};

TEST_P(Flows, ChatLineHoldsTheTranslation) {
  const Flow& flow = GetParam();
  startChatglot(flow.settings, flow.layout.empty() ? "us" : flow.layout, flow.group);
  keys->tap(startingKey);
  perform(flow.actions);
  keys->tap(startingKey);
  EXPECT_EQ(entry->waitForText(flow.typed), flow.typed);
  EXPECT_EQ(phrasesSent(), std::vector<std::string>{flow.phrase});
  EXPECT_EQ(chatglot->error(), "");
}

const Flow kFlows[] = {
    {"DefaultKeys", {}, "", 0, {"Hello world, it's me!"}, "Hello world, it's me!", "[fr] Hello world, it's me!"},
    {"NamedStartingKey", {"de", "Key.f8", ""}, "", 0, {"ok?"}, "ok?", "[de] ok?"},
    {"CharacterStartingKey", {"es", "$", ""}, "", 0, {"cash"}, "cash", "[es] cash"},
    {"BackspaceCorrects", {}, "", 0, {"helo", "Key.backspace", "lo"}, "hello", "[fr] hello"},
    {"ShiftAndCapsLock", {}, "", 0, {"Key.caps_lock", "abc", "Key.caps_lock", "D", "e"}, "ABCDe", "[fr] ABCDe"},
    {"AltGrCharacters", {"fr", "Key.f8", ""}, "de", 0, {"a@b€", "ß"}, "a@b€ß", "[fr] a@b€ß"},
    {"SecondGroupActive", {"en", "Key.f8", ""}, "us,ru", 1, {"привет"}, "привет", "[en] привет"},
    // Enter adds a line feed to the phrase; the line feed of the translation is typed as a space.
    {"EnterInThePhrase", {}, "", 0, {"a", "\n", "b"}, "a\nb", "[fr] a b"},
    {"NamedKeysAddNothing", {}, "", 0, {"a", "Key.tab", "Key.left", "Key.right", "b"}, "ab", "[fr] ab"},
    // Neither ctrl nor cmd: only the one Backspace erases.
    {"ChordWithoutCtrlOrCmd", {"fr", "", "CTRL+A"}, "", 0, {"xyz"}, "xyz", "xy[fr] xyz"},
};

INSTANTIATE_TEST_SUITE_P(WholeProgram, Flows, ::testing::ValuesIn(kFlows),
                         [](const ::testing::TestParamInfo<Flow>& flow) { return flow.param.name; });

TEST_F(WholeProgram, KeysPressedWhileIdleNeverReachTheService) {
  startChatglot({});
  keys->type("my password");
  keys->tap("Key.enter");
  capture("ok");
  EXPECT_EQ(entry->waitForText("[fr] ok"), "[fr] ok");
  EXPECT_EQ(phrasesSent(), std::vector<std::string>{"ok"});
}

TEST_F(WholeProgram, OwnTypingOfTheStartingCharacterStartsNoCapture) {
  startChatglot({"fr", "$", ""});
  server.answerWith("*", test::answerTranslatingTo("$ x $"));
  capture("cash");
  EXPECT_EQ(entry->waitForText("$ x $"), "$ x $");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(phrasesSent().size(), 1u);

  // Idle still: the next capture holds only what follows its opening press.
  server.answerWith("*", {});
  keys->type("zz");
  capture("ok");
  EXPECT_EQ(entry->waitForText("[fr] ok"), "[fr] ok");
  EXPECT_EQ(phrasesSent(), (std::vector<std::string>{"cash", "ok"}));
}

// A held key repeats in the chat line as often as the X server repeats it;
// the phrase holds the same repeats, so the translation is of the text the
// player saw. With both cores busy, in a GTK entry and in xterm.
struct Hold {
  const char* key;  // a character or "Key." and a name
  int ms;
};

struct HeldKeys {
  std::string receiver;
  std::vector<Hold> holds;
};

void PrintTo(const HeldKeys& held, std::ostream* out) { *out << held.receiver; }

// What a chat line shows of what xterm received: each Backspace (DEL or ^H)
// takes the code point before it away.
std::string lineShown(const std::string& received) {
  std::string line;
  for (auto it = received.begin(); it != received.end();) {
    const auto c = utf8::next(it, received.end());
    if (c == 0x7f || c == 0x08) {
      if (!line.empty()) {
        auto end = line.end();
        utf8::prior(end, line.begin());
        line.erase(end, line.end());
      }
    } else {
      utf8::append(static_cast<char32_t>(c), std::back_inserter(line));
    }
  }
  return line;
}

class HeldKeysTest : public WholeProgram, public ::testing::WithParamInterface<HeldKeys> {};

TEST_P(HeldKeysTest, ThePhraseIsWhatTheChatLineShows) {
  {
    Display* x = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(x, nullptr);
    XkbSetAutoRepeatRate(x, XkbUseCoreKbd, 250, 33);  // 250 ms, then 30 per second
    XSync(x, False);
    XCloseDisplay(x);
  }
  startChatglot({});
  std::unique_ptr<test::XtermCat> xterm;
  test::Receiver* chatLine = entry.get();
  if (GetParam().receiver == "xterm") chatLine = (xterm = std::make_unique<test::XtermCat>(xvfb.display())).get();
  test::CpuLoad busy(test::CpuLoad::allCores());
  std::size_t before = 0;  // what xterm holds of earlier messages
  const auto shown = [&] { return xterm ? lineShown(xterm->text().substr(before)) : entry->text(); };
  for (const Hold& hold : GetParam().holds) {
    SCOPED_TRACE(std::string(hold.key) + " held " + std::to_string(hold.ms) + " ms");
    chatLine->focus();
    keys->tap(startingKey);
    // Enough for a Backspace to erase without running out, and a last
    // character that tells when the chat line has taken everything before it.
    keys->type(std::string(static_cast<std::size_t>(10 + hold.ms / 25), 'a'));
    const unsigned key = keys->keycodeOf(hold.key);
    keys->press(key);
    std::this_thread::sleep_for(std::chrono::milliseconds(hold.ms));
    keys->release(key);
    keys->type(".");
    std::string line = shown();
    for (int i = 0; i < 1000 && !line.ends_with('.'); ++i) {
      std::this_thread::sleep_for(10ms);
      line = shown();
    }
    ASSERT_TRUE(line.ends_with('.')) << "the chat line did not take the keys";
    const std::size_t sent = phrasesSent().size() + 1;
    keys->tap(startingKey);
    waitForRequests(sent);
    ASSERT_EQ(phrasesSent().size(), sent);
    EXPECT_EQ(phrasesSent().back(), line);
    // The translation has come before the next message is begun.
    const std::string translation = "[fr] " + line;
    for (int i = 0; i < 1000 && !(xterm ? xterm->text().ends_with(translation) : entry->text() == translation); ++i)
      std::this_thread::sleep_for(10ms);
    if (xterm)
      before = xterm->text().size();
    else
      entry->setText("");
  }
  EXPECT_EQ(chatglot->error(), "");
}

// 3 s holds are long: the GTK entry has them all, xterm one per key.
INSTANTIATE_TEST_SUITE_P(
    WholeProgram, HeldKeysTest,
    ::testing::Values(HeldKeys{"gtk",
                               {{"x", 300}, {"x", 1000}, {"x", 3000}, {"Key.space", 300}, {"Key.space", 1000},
                                {"Key.space", 3000}, {"Key.backspace", 300}, {"Key.backspace", 1000},
                                {"Key.backspace", 3000}}},
                      HeldKeys{"xterm", {{"x", 1000}, {"Key.space", 300}, {"Key.backspace", 1000}}}),
    [](const ::testing::TestParamInfo<HeldKeys>& held) { return held.param.receiver; });

}  // namespace
}  // namespace chatglot
