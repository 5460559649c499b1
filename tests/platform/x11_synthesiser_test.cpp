// The X11 synthesiser against a real X server and real receivers.
// GoogleTest before Xlib, whose None macro it would trip over.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>

#include <csignal>
#include <functional>
#include <map>
#include <sys/wait.h>
#include <thread>
#include <utf8.h>

#include "app/state.h"
#include "chat/chat_line.h"
#include "platform/backends.h"
#include "platform/failure.h"
#include "platform/typed_character.h"
#include "platform/x11/x11_keymap.h"
#include "platform/x11/x11_receiver.h"
#include "tests/support/receivers.h"
#include "tests/support/xvfb.h"

namespace chatglot {
namespace {

using namespace std::chrono_literals;
using platform::typedCodePoint;

TEST(TypedCodePoint, SpacesForLineBreaksNothingForControls) {
  const struct {
    std::string character;
    std::optional<char32_t> typed;
  } cases[] = {
      {"a", U'a'},          {"ж", U'ж'},         {"😀", U'😀'},        {"\n", U' '},      {"\t", U' '},
      {"\r", std::nullopt}, {"\x1b", std::nullopt}, {"\x7f", std::nullopt}, {"\u0085", std::nullopt},
      {"\u00a0", U'\u00a0'}, {"", std::nullopt},  {"ab", std::nullopt}, {"\xff", std::nullopt},
      {"\u200d", U'\u200d'},
  };
  for (const auto& c : cases) EXPECT_EQ(typedCodePoint(c.character), c.typed) << c.character;
}

// A connection of the test's own, to look at and play with the server state.
class Connection {
 public:
  explicit Connection(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    int unused = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    XkbQueryExtension(display_, &unused, &unused, &unused, &major, &minor);
  }
  ~Connection() { XCloseDisplay(display_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool allKeysUp() {
    char keys[32];
    XQueryKeymap(display_, keys);
    for (char k : keys)
      if (k != 0) return false;
    return true;
  }
  bool capsLocked() {
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    return (state.locked_mods & LockMask) != 0;
  }
  void lockCaps(bool on) {
    XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
    XSync(display_, False);
  }
  void lockGroup(unsigned group) {
    XkbLockGroup(display_, XkbUseCoreKbd, group);
    XSync(display_, False);
  }
  // A key held as the user would hold it.
  void key(KeySym keysym, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), down ? True : False, CurrentTime);
    XSync(display_, False);
  }

 private:
  Display* display_;
};

std::string cjk(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) utf8::append(static_cast<char32_t>(0x4e00 + 7 * i), std::back_inserter(text));
  return text;
}

struct Typed {
  const char* name;
  std::string text;
  std::string expected;
};

const std::vector<Typed>& typedTexts() {
  static const std::vector<Typed> texts = {
      {"ascii", "Hello, World! 0123456789 `~!@#$%^&*()-_=+[{]}\\|;:'\",<.>/? ZQX", ""},
      {"latin1", "ÉÇÄß àéîõü ¡¿ ±×÷ \u00a0·", ""},
      {"sharp s", "ẞ straße", ""},
      {"cyrillic", "Привет, мир! Ёё Щщ", ""},
      {"greek", "Καλημέρα κόσμε", ""},
      {"japanese", "こんにちは世界、日本語のテキストです。", ""},
      {"emoji", "👨‍👩‍👧 ❤️ 👍🏽 🇫🇷", ""},
      {"line feed and tab", "one\ntwo\tthree", "one two three"},
      {"controls dropped", "a\x01\x1b\x7f\u0085\rb", "ab"},
      // More distinct missing characters than there are free keycodes.
      {"many distinct", cjk(60), ""},
  };
  return texts;
}

class X11Synthesiser : public ::testing::Test {
 protected:
  void SetUp() override {
    resetState();
    keyboard = platform::newKeystrokeSynthesiser();
  }
  void TearDown() override { resetState(); }

  void typeTable(test::Receiver& receiver, const std::function<void()>& clear) {
    std::string all;
    for (const auto& t : typedTexts()) {
      if (clear) clear();
      enterTheEnglishTranslationOnTchat(t.text);
      const std::string expected = t.expected.empty() ? t.text : t.expected;
      all += expected;
      // xterm's file keeps everything typed so far.
      const std::string want = clear ? expected : all;
      EXPECT_EQ(receiver.waitForText(want), want) << t.name;
    }
  }

  test::Xvfb xvfb;
  test::ScopedDisplay scoped{xvfb.display()};
};

// A process that exits with the state module's synthesiser alive (a test
// whose receiver did not start) destroys it among the statics, after the
// registries it uses on its way out: it must still end cleanly.
TEST(X11SynthesiserDeathTest, ExitWithTheSynthesiserAliveEndsCleanly) {
  GTEST_FLAG_SET(death_test_style, "fast");
  test::Xvfb xvfb;
  EXPECT_EXIT(
      {
        test::ScopedDisplay display(xvfb.display());
        keyboard = platform::newKeystrokeSynthesiser();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(X11Synthesiser, TypesEveryCodePointIntoGtkEntry) {
  test::GtkEntry entry(xvfb.display());
  typeTable(entry, [&] { entry.setText(""); });
}

// Between messages other programs find the keymap as the user left it.
TEST_F(X11Synthesiser, BindingsAreGivenBackAfterEachMessage) {
  test::GtkEntry entry(xvfb.display());
  const std::string before = test::coreKeymap(xvfb.display());
  for (const std::string& text : {std::string("ж€ЖЁ"), cjk(45)}) {
    entry.setText("");
    enterTheEnglishTranslationOnTchat(text);
    EXPECT_EQ(entry.waitForText(text), text);
    EXPECT_EQ(test::coreKeymap(xvfb.display()), before);
  }
}

TEST_F(X11Synthesiser, TypesEveryCodePointIntoXterm) {
  test::XtermCat xterm(xvfb.display());
  typeTable(xterm, nullptr);
}

TEST_F(X11Synthesiser, LayoutSwitchedWhileRunningAndSecondGroupActive) {
  test::GtkEntry entry(xvfb.display());
  // Bound to a free keycode on the US layout; the new layout drops that binding.
  enterTheEnglishTranslationOnTchat("ж");
  EXPECT_EQ(entry.waitForText("ж"), "ж");

  test::setLayout(xvfb.display(), "us,ru");
  Connection connection(xvfb.display());
  connection.lockGroup(1);

  entry.setText("текст text");
  usersKeyboardKeys.select_all_the_written_message = "ctrl+a";
  deleteAllTextInTchat();
  EXPECT_EQ(entry.waitForText(""), "");

  const std::string text = "Hi, Привет! Ёё [x] ;:";
  enterTheEnglishTranslationOnTchat(text);
  EXPECT_EQ(entry.waitForText(text), text);
}

// Sees, through RECORD, the first request of one kind any client sends from
// its construction on.
class RequestSeen {
 public:
  RequestSeen(const std::string& display, unsigned char opcode)
      : control_(XOpenDisplay(display.c_str())), data_(XOpenDisplay(display.c_str())) {
    XRecordRange* range = XRecordAllocRange();
    range->core_requests = {opcode, opcode};
    XRecordClientSpec clients = XRecordAllClients;
    context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
    XFree(range);
    XSync(control_, False);
    XRecordEnableContextAsync(data_, context_, &RequestSeen::onRecorded, reinterpret_cast<XPointer>(this));
  }
  ~RequestSeen() {
    XRecordDisableContext(control_, context_);
    XSync(control_, False);
    XRecordProcessReplies(data_);
    XRecordFreeContext(control_, context_);
    XCloseDisplay(data_);
    XCloseDisplay(control_);
  }
  bool wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!seen_ && std::chrono::steady_clock::now() < deadline) {
      XRecordProcessReplies(data_);
      if (!seen_) std::this_thread::sleep_for(1ms);
    }
    return seen_;
  }

 private:
  static void onRecorded(XPointer self, XRecordInterceptData* data) {
    if (data->category == XRecordFromClient) reinterpret_cast<RequestSeen*>(self)->seen_ = true;
    XRecordFreeData(data);
  }
  Display* control_;
  Display* data_;
  XRecordContext context_ = 0;
  bool seen_ = false;
};

TEST_F(X11Synthesiser, ChordWaitsForHeldKeysAndCapsLockIsRestored) {
  test::GtkEntry entry(xvfb.display());
  Connection connection(xvfb.display());
  usersKeyboardKeys.select_all_the_written_message = "ctrl+a";

  // The starting key still held: Ctrl+Alt+A selects nothing in GTK, and the
  // Backspace would then take only the last character. Let go once the
  // synthesiser was seen looking at the keys.
  entry.setText("old message");
  connection.key(XK_Alt_R, true);
  {
    RequestSeen keysLookedAt(xvfb.display(), X_QueryKeymap);
    std::thread user([&] {
      EXPECT_TRUE(keysLookedAt.wait(10s));
      Connection own(xvfb.display());
      own.key(XK_Alt_R, false);
    });
    deleteAllTextInTchat();
    user.join();
  }
  EXPECT_EQ(entry.waitForText(""), "");

  // Held past the second: nothing typed over it, one line, and nothing left
  // pressed but the user's key.
  entry.setText("old message");
  connection.key(XK_F5, true);  // types nothing, repeating
  try {
    deleteAllTextInTchat();
    ADD_FAILURE() << "the erase did not fail";
  } catch (const Failure& failure) {
    EXPECT_EQ(std::string(failure.what()),
              "the translation was not typed because a key was still held down a second after the closing press; "
              "release your keys, then press the starting key twice. Your message is kept: your next capture "
              "sends it again.");
  }
  connection.key(XK_F5, false);
  EXPECT_TRUE(connection.allKeysUp());
  // Nothing was erased before.
  enterTheEnglishTranslationOnTchat("!");
  EXPECT_EQ(entry.waitForText("old message!"), "old message!");

  connection.lockCaps(true);
  entry.setText("old message");
  deleteAllTextInTchat();
  enterTheEnglishTranslationOnTchat("abc ABC");
  EXPECT_EQ(entry.waitForText("abc ABC"), "abc ABC");
  EXPECT_TRUE(connection.capsLocked());
  EXPECT_TRUE(connection.allKeysUp());
}

// The keymap changes and the key presses the server handles, in its order,
// through RECORD: "map" for a ChangeKeyboardMapping request of any client,
// "press N" for a press of keycode N.
class ServerOrder {
 public:
  explicit ServerOrder(const std::string& display)
      : control_(XOpenDisplay(display.c_str())), data_(XOpenDisplay(display.c_str())) {
    XRecordRange* ranges[2] = {XRecordAllocRange(), XRecordAllocRange()};
    ranges[0]->core_requests = {X_ChangeKeyboardMapping, X_ChangeKeyboardMapping};
    ranges[1]->device_events = {KeyPress, KeyPress};
    XRecordClientSpec clients = XRecordAllClients;
    context_ = XRecordCreateContext(control_, 0, &clients, 1, ranges, 2);
    XFree(ranges[0]);
    XFree(ranges[1]);
    XSync(control_, False);
    XRecordEnableContextAsync(data_, context_, &ServerOrder::onRecorded, reinterpret_cast<XPointer>(this));
  }
  ~ServerOrder() {
    XRecordDisableContext(control_, context_);
    XSync(control_, False);
    XRecordProcessReplies(data_);
    XRecordFreeContext(control_, context_);
    XCloseDisplay(data_);
    XCloseDisplay(control_);
  }
  // What was seen up to |last|, once it has been (or after 10 s).
  std::vector<std::string> upTo(const std::string& last) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::find(seen_.begin(), seen_.end(), last) == seen_.end() && std::chrono::steady_clock::now() < deadline) {
      XRecordProcessReplies(data_);
      std::this_thread::sleep_for(1ms);
    }
    return seen_;
  }

 private:
  static void onRecorded(XPointer self, XRecordInterceptData* data) {
    auto& seen = reinterpret_cast<ServerOrder*>(self)->seen_;
    if (data->category == XRecordFromClient) seen.push_back("map");
    if (data->category == XRecordFromServer) seen.push_back("press " + std::to_string(data->data[1]));
    XRecordFreeData(data);
  }
  Display* control_;
  Display* data_;
  XRecordContext context_ = 0;
  std::vector<std::string> seen_;
};

// A chord letter in no group of the layout is bound before Ctrl goes down:
// binding it waits for the receiver, which must not happen with Ctrl held
// (the receiver would see Ctrl alone for as long), nor under the grab.
TEST_F(X11Synthesiser, AChordLetterTheLayoutLacksIsBoundBeforeCtrlGoesDown) {
  test::GtkEntry entry(xvfb.display());
  entry.setText("xyz");
  Display* display = XOpenDisplay(xvfb.display().c_str());
  const std::string ctrl = "press " + std::to_string(XKeysymToKeycode(display, XK_Control_L));
  XCloseDisplay(display);
  usersKeyboardKeys.select_all_the_written_message = "ctrl+ж";
  ServerOrder order(xvfb.display());
  deleteAllTextInTchat();
  const auto seen = order.upTo(ctrl);
  const auto map = std::find(seen.begin(), seen.end(), "map");
  const auto ctrlDown = std::find(seen.begin(), seen.end(), ctrl);
  ASSERT_NE(ctrlDown, seen.end());
  EXPECT_LT(map - seen.begin(), ctrlDown - seen.begin());
  // GTK takes Ctrl+ж for no shortcut: the Backspace took one character.
  EXPECT_EQ(entry.waitForText("xy"), "xy");
  Connection connection(xvfb.display());
  EXPECT_TRUE(connection.allKeysUp());
}

TEST_F(X11Synthesiser, ChordPartsThatAreNotOneCharacterPressNothing) {
  test::GtkEntry entry(xvfb.display());
  for (const char* chord : {"ctrl", "ctrl+", "ctrl+ab", "cmd+ctrl+a"}) {
    entry.setText("xyz");
    usersKeyboardKeys.select_all_the_written_message = chord;
    deleteAllTextInTchat();
    EXPECT_EQ(entry.waitForText("xy"), "xy") << chord;
  }
  Connection connection(xvfb.display());
  EXPECT_TRUE(connection.allKeysUp());
}

TEST(X11Keymap, MainBlockBeforeKeypadAndSpecialKeys) {
  test::Xvfb xvfb;
  Display* display = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(display, nullptr);
  {
    platform::x11::Keymap keymap(display);
    const unsigned shift = XKeysymToKeycode(display, XK_Shift_L);
    // The stock keymap also has "(" and ")" on keys of their own (187, 188),
    // which wine does not type.
    const struct {
      KeySym keysym;
      KeySym key;  // the main-block key expected
      bool shifted;
    } cases[] = {{XK_parenleft, XK_9, true}, {XK_parenright, XK_0, true}, {XK_plus, XK_equal, true},
                 {XK_a, XK_a, false},        {XK_asterisk, XK_8, true}};
    for (const auto& c : cases) {
      const auto plan = keymap.find(static_cast<uint32_t>(c.keysym), 0, 0, false);
      ASSERT_TRUE(plan) << XKeysymToString(c.keysym);
      EXPECT_EQ(plan->keycode, XKeysymToKeycode(display, c.key)) << XKeysymToString(c.keysym);
      EXPECT_EQ(plan->modifiers, c.shifted ? std::vector<unsigned>{shift} : std::vector<unsigned>{})
          << XKeysymToString(c.keysym);
    }
  }
  XCloseDisplay(display);
}

// How each receiver confirms: GTK, Qt and SDL answer the window manager's
// ping, xterm the Editres protocol, Tk a selection request; and only once
// it has read what was sent before.
TEST(X11Confirmation, EveryToolkitAnswersAfterWhatCameBefore) {
  test::Xvfb xvfb;
  Display* display = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(display, nullptr);
  const std::map<std::string, platform::x11::ConfirmationKind> kinds = {
      {"GtkEntry", platform::x11::ConfirmationKind::wmPing},   {"GtkLoggingEntry", platform::x11::ConfirmationKind::wmPing},
      {"QtLineEdit", platform::x11::ConfirmationKind::wmPing},
      {"SdlGameChat", platform::x11::ConfirmationKind::wmPing}, {"Xterm", platform::x11::ConfirmationKind::editres},
      {"TkEntry", platform::x11::ConfirmationKind::selection},
  };
  {
    platform::x11::X11Confirmation ping(display, nullptr);
    for (const auto& kind : test::receiverKinds()) {
      auto receiver = kind.start(xvfb.display());
      receiver->focus();
      ASSERT_TRUE(kinds.count(kind.name)) << kind.name;
      ASSERT_TRUE(ping.findReceiver()) << kind.name;
      EXPECT_EQ(ping.kind(), kinds.at(kind.name)) << kind.name;
      EXPECT_FALSE(ping.isWine()) << kind.name;
      // Right after start too: the answer comes once the keys sent before
      // the request are the receiver's.
      std::string typed;
      for (int i = 0; i < 3; ++i) {
        for (const char key : {'q', 'w', 'e', 'r', 't', 'y'}) {
          const KeyCode keycode = XKeysymToKeycode(display, static_cast<KeySym>(key));
          XTestFakeKeyEvent(display, keycode, True, CurrentTime);
          XTestFakeKeyEvent(display, keycode, False, CurrentTime);
          typed += key;
        }
        ASSERT_TRUE(ping.request());
        EXPECT_TRUE(ping.awaitAnswer(platform::PaceClock::now() + 5s)) << kind.name << " " << i;
        // xterm hands its keys to cat through a terminal, which writes the
        // file a moment later.
        const std::string held = kind.name == "Xterm" ? receiver->waitForText(typed, 1s) : receiver->text();
        EXPECT_EQ(held, typed) << kind.name << " " << i;
      }
      // Stopped, it answers nothing; resumed, it answers the request.
      const pid_t pid = receiver->pid();
      ASSERT_GT(pid, 0) << kind.name;
      ::kill(pid, SIGSTOP);
      ASSERT_TRUE(ping.request());
      EXPECT_FALSE(ping.awaitAnswer(platform::PaceClock::now() + 300ms)) << kind.name;
      ::kill(pid, SIGCONT);
      ASSERT_TRUE(ping.request());
      EXPECT_TRUE(ping.awaitAnswer(platform::PaceClock::now() + 5s)) << kind.name;
    }
  }
  XCloseDisplay(display);
}

class TypingProcess : public ::testing::Test {
 protected:
  std::string keymap() { return test::coreKeymap(xvfb.display()); }

  test::Xvfb xvfb;
};

TEST_F(TypingProcess, KeymapIdenticalAfterExitAndAfterSigterm) {
  test::XtermCat xterm(xvfb.display());
  Connection connection(xvfb.display());
  const std::string before = keymap();
  const std::map<std::string, std::string> env = {{"DISPLAY", xvfb.display()}};

  const std::string text = cjk(50) + " Ж";
  {
    test::Child typer({CHATGLOT_TYPE_TEXT, text}, env);
    EXPECT_EQ(typer.readLine(), "typing");
    const int status = typer.waitForExit(10s);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(xterm.waitForText(text), text);
  EXPECT_EQ(keymap(), before);
  EXPECT_TRUE(connection.allKeysUp());

  // Enough distinct characters for several rounds of rebinding.
  const std::string longText = cjk(400);
  {
    test::Child typer({CHATGLOT_TYPE_TEXT, longText}, env);
    EXPECT_EQ(typer.readLine(), "typing");
    // Stopped once its first characters have arrived.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (xterm.text().size() <= text.size() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(2ms);
    ::kill(typer.pid(), SIGTERM);
    const int status = typer.waitForExit(10s);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  }
  EXPECT_EQ(keymap(), before);
  EXPECT_TRUE(connection.allKeysUp());
  // What arrived is a true beginning of the text: nothing swapped or lost.
  const std::string arrived = xterm.settledText(text + longText, 1s);
  ASSERT_TRUE(arrived.starts_with(text)) << arrived;
  const std::string typed = arrived.substr(text.size());
  EXPECT_GT(typed.size(), 0u);
  EXPECT_LT(typed.size(), longText.size());
  EXPECT_EQ(longText.substr(0, typed.size()), typed);
}

// The connection breaks while the synthesiser winds up after a stop: the
// bindings still go back, from the I/O error handler.
TEST_F(TypingProcess, KeymapGivenBackWhenTheConnectionBreaksWhileWindingUp) {
  test::XtermCat xterm(xvfb.display());
  const std::string before = keymap();
  test::Child typer({CHATGLOT_TYPE_TEXT, cjk(400)}, {{"DISPLAY", xvfb.display()}});
  EXPECT_EQ(typer.readLine(), "typing");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (xterm.text().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  ASSERT_NE(keymap(), before);
  // With xterm stopped, winding up waits up to a second for its answer: the
  // connection is cut in that wait, which follows the typer's "stopped".
  ::kill(xterm.pid(), SIGSTOP);
  ::kill(typer.pid(), SIGTERM);
  EXPECT_EQ(typer.readLine(), "stopped");
  Display* display = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(display, nullptr);
  const std::string selection = "_CHATGLOT_CONFIRM_" + std::to_string(typer.pid());
  const Window own = XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False));
  EXPECT_NE(own, 0u);
  if (own != 0) XKillClient(display, own);
  XSync(display, False);
  XCloseDisplay(display);
  const int status = typer.waitForExit(10s);
  ::kill(xterm.pid(), SIGCONT);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(keymap(), before);
}

}  // namespace
}  // namespace chatglot
