// The whole program as a player uses it: chatglot on a pseudo-terminal under
// its own X server, a GTK entry as the game's chat line, key presses that come
// from the keyboard device as a person's would, and a stand-in translation
// service on 127.0.0.1.
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <utf8.h>

#include "tests/support/busy_cores.h"
#include "tests/support/hardware_keys.h"
#include "tests/support/listening.h"
#include "tests/support/pty_process.h"
#include "tests/support/receivers.h"
#include "tests/support/stand_in_server.h"
#include "tests/support/xvfb.h"

// Last: Xlib's macros clash with GoogleTest's names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace chatglot {
namespace {

using namespace std::chrono_literals;
using test::StandInServer;

test::ScriptedAnswer answerWithBody(std::string body) {
  test::ScriptedAnswer answer;
  answer.body = std::move(body);
  return answer;
}

struct Settings {
  std::string language = "fr";
  std::string startingKey;  // "" takes the default, Key.alt_r
  std::string chord;
};

class WholeProgram : public ::testing::Test {
 protected:
  void startChatglot(const Settings& settings, const std::string& layout = "us", unsigned group = 0) {
    if (layout != "us") test::runCommand({"setxkbmap", layout}, xvfb.display());
    if (group != 0) lockGroup(group);
    keymapBefore = test::runCommand({"xmodmap", "-pke"}, xvfb.display());
    entry = std::make_unique<test::GtkEntry>(xvfb.display());
    keys = std::make_unique<test::HardwareKeyboard>(xvfb.display());
    chatglot = std::make_unique<test::PtyProcess>(std::vector<std::string>{CHATGLOT_E2E_APP, server.baseAddress()},
                                                  std::map<std::string, std::string>{
                                                      {"DISPLAY", xvfb.display()}, {"LC_ALL", "C.UTF-8"},
                                                      // An X11 session, also when the tests run on a Wayland desktop.
                                                      {"WAYLAND_DISPLAY", ""}, {"XDG_SESSION_TYPE", "x11"}});
    ASSERT_TRUE(chatglot->waitForOutput("[en] : "));
    chatglot->type(settings.language + "\n");
    ASSERT_TRUE(chatglot->waitForOutput("[Key.alt_r] : "));
    chatglot->type(settings.startingKey + "\n");
    ASSERT_TRUE(chatglot->waitForOutput("[ctrl+a] : "));
    chatglot->type(settings.chord + "\n");
    ASSERT_TRUE(chatglot->waitForOutput("enjoy !\r\n"));
    startingKey = settings.startingKey.empty() ? "Key.alt_r" : settings.startingKey;
    waitUntilListening();
  }

  void lockGroup(unsigned group) {
    Display* x = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(x, nullptr);
    XkbLockGroup(x, XkbUseCoreKbd, group);
    XSync(x, False);
    XCloseDisplay(x);
  }

  void waitUntilListening() {
    ASSERT_TRUE(test::waitUntilListening(server, *keys, *entry, startingKey)) << "chatglot never listened: " << chatglot->error();
    baseline = server.requests().size();
  }

  // Taps "Key." names, types anything else.
  void perform(const std::vector<std::string>& actions) {
    for (const auto& action : actions) {
      if (action.starts_with("Key."))
        keys->tap(action);
      else
        keys->type(action);
    }
  }

  // The texts of the requests made since chatglot started listening.
  std::vector<std::string> phrasesSent() {
    std::vector<std::string> phrases;
    const auto seen = server.requests();
    for (std::size_t i = baseline; i < seen.size(); ++i) phrases.push_back(seen[i].param("q"));
    return phrases;
  }

  void waitForRequests(std::size_t count) {
    for (int i = 0; i < 500 && phrasesSent().size() < count; ++i) std::this_thread::sleep_for(10ms);
  }

  test::Xvfb xvfb;
  StandInServer server;
  std::unique_ptr<test::GtkEntry> entry;
  std::unique_ptr<test::HardwareKeyboard> keys;
  std::unique_ptr<test::PtyProcess> chatglot;
  std::string startingKey;
  std::string keymapBefore;
  std::size_t baseline = 0;
};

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
  keys->tap(startingKey);
  keys->type("ok");
  keys->tap(startingKey);
  EXPECT_EQ(entry->waitForText("[fr] ok"), "[fr] ok");
  EXPECT_EQ(phrasesSent(), std::vector<std::string>{"ok"});
}

TEST_F(WholeProgram, FailedTranslationLeavesTheChatLineAndKeepsThePhrase) {
  startChatglot({});
  test::ScriptedAnswer failing;
  failing.status = 500;
  server.answerWith("*", failing);
  keys->tap(startingKey);
  keys->type("abc");
  keys->tap(startingKey);
  ASSERT_TRUE(chatglot->waitForError("\n"));
  const std::string error = chatglot->error();
  EXPECT_TRUE(error.starts_with("chatglot: ")) << error;
  EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
  EXPECT_EQ(error.find("abc"), std::string::npos) << error;
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(entry->text(), "abc");

  // Still listening; the next closing press sends the kept text with the new.
  server.answerWith("*", {});
  keys->tap(startingKey);
  keys->type("def");
  keys->tap(startingKey);
  EXPECT_EQ(entry->waitForText("[fr] abcdef"), "[fr] abcdef");
  EXPECT_EQ(phrasesSent(), (std::vector<std::string>{"abc", "abcdef"}));
}

TEST_F(WholeProgram, OwnTypingOfTheStartingCharacterStartsNoCapture) {
  startChatglot({"fr", "$", ""});
  server.answerWith("*", answerWithBody(R"([[["$ x $","cash",null,null]],null,"en"])"));
  keys->tap(startingKey);
  keys->type("cash");
  keys->tap(startingKey);
  EXPECT_EQ(entry->waitForText("$ x $"), "$ x $");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(phrasesSent().size(), 1u);

  // Idle still: the next capture holds only what follows its opening press.
  server.answerWith("*", {});
  keys->type("zz");
  keys->tap(startingKey);
  keys->type("ok");
  keys->tap(startingKey);
  EXPECT_EQ(entry->waitForText("[fr] ok"), "[fr] ok");
  EXPECT_EQ(phrasesSent(), (std::vector<std::string>{"cash", "ok"}));
}

TEST_F(WholeProgram, TerminatedWhileTypingRestoresTheKeymapAndReleasesEveryKey) {
  startChatglot({});
  std::string longText;
  for (int i = 0; i < 60; ++i) longText += "Съешь же ещё этих мягких булок ";
  server.answerWith("*", answerWithBody("[[[\"" + longText + "\",\"x\",null,null]],null,\"en\"]"));
  keys->tap(startingKey);
  keys->type("x");
  keys->tap(startingKey);
  // Typing has begun once the chat line holds part of the translation.
  for (int i = 0; i < 1000; ++i) {
    const std::string now = entry->text();
    if (now.size() > 10 && now != "x") break;
    std::this_thread::sleep_for(2ms);
  }
  chatglot->signal(SIGTERM);
  const auto status = chatglot->waitForExit(5s);
  ASSERT_TRUE(status.has_value()) << "chatglot did not end";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
  EXPECT_LT(entry->text().size(), longText.size()) << "typing ran to its end";
  EXPECT_EQ(test::runCommand({"xmodmap", "-pke"}, xvfb.display()), keymapBefore);
  EXPECT_TRUE(test::allKeysUp(xvfb.display()));
  EXPECT_EQ(chatglot->error(), "");
}

TEST_F(WholeProgram, InterruptedWhileIdleEndsCleanly) {
  startChatglot({});
  chatglot->signal(SIGINT);
  const auto status = chatglot->waitForExit(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT);
  EXPECT_EQ(test::runCommand({"xmodmap", "-pke"}, xvfb.display()), keymapBefore);
}

TEST_F(WholeProgram, LostDisplayEndsWithOneLine) {
  startChatglot({});
  keys.reset();  // the test's own connections would die with the server
  entry.reset();
  xvfb.stop();
  const auto status = chatglot->waitForExit(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0);
  EXPECT_NE(chatglot->error().find("X display"), std::string::npos) << chatglot->error();
  EXPECT_EQ(std::count(chatglot->error().begin(), chatglot->error().end(), '\n'), 1) << chatglot->error();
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
  test::BusyCores busy(2);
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
