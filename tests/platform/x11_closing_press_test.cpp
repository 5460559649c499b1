// What the closing press types, with the real handler and synthesiser, two
// GTK entries on one Xvfb and a stand-in service: the translation goes only
// into the window it was typed in, when the focus is moved by another client
// as a user's click would move it; and a failure known before the first key
// leaves the chat line alone. The whole program's lines for a focus that
// moved are in tests/e2e/focus_e2e_test.cpp.
// GoogleTest before Xlib, whose None macro it would trip over.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <string>
#include <thread>
#include <utf8.h>

#include "app/state.h"
#include "capture/key_handler.h"
#include "platform/backends.h"
#include "platform/failure.h"
#include "platform/stop_signal.h"
#include "platform/x11/x11_keymap.h"
#include "tests/support/receivers.h"
#include "tests/support/stand_in_server.h"
#include "tests/support/xvfb.h"

namespace chatglot {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

test::ScriptedAnswer late() {
  test::ScriptedAnswer answer;
  answer.delay = 1500ms;
  return answer;
}

class ClosingPressOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    resetState();
    platform::clearStopRequest();
    usersTranslationDest = "fr";
    usersKeyboardKeys = {.starting_key = "Key.alt_r", .select_all_the_written_message = "ctrl+a"};
    keyboard = platform::newKeystrokeSynthesiser();
    test::useStandIn(server, 20s);
    chat.setText(chatText);
    other.setText(otherText);
    test::focusWindow(xvfb.display(), chat.window());
  }
  void TearDown() override { resetState(); }

  // The capture of |message|, up to the closing press, which is left to the test.
  void capture(const std::string& message) {
    start("Key.alt_r");
    for (auto it = message.begin(); it != message.end();) {
      const auto first = it;
      utf8::next(it, message.end());
      start("'" + std::string(first, it) + "'");
    }
  }

  // Runs |move| on a thread of its own once the service holds the request.
  std::thread onceRequested(std::function<void()> move) {
    return std::thread([this, move = std::move(move)] {
      const auto deadline = Clock::now() + 10s;
      while (server.requests().empty() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
      move();
    });
  }

  // The closing press, which must fail with |line| and type nothing more.
  void closeFailingWith(const std::string& line) {
    try {
      start("Key.alt_r");
      ADD_FAILURE() << "the closing press did not fail";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.what(), line);
    }
  }

  void expectOtherWindowUntouched() {
    EXPECT_EQ(other.text(), otherText);
    EXPECT_EQ(other.keyEvents(), 0);
    EXPECT_TRUE(test::allKeysUp(xvfb.display()));
  }

  const std::string chatText = "on y va";
  const std::string otherText = "draft to a friend";
  test::Xvfb xvfb;
  test::ScopedDisplay scoped{xvfb.display()};
  test::StandInServer server;
  test::GtkEntry chat{xvfb.display()};
  test::GtkEntry other{xvfb.display()};
};

TEST_F(ClosingPressOnX11, BackBeforeTheAnswerComesItIsTypedAsUsual) {
  server.answerWith("*", late());
  capture(chatText);
  auto mover = onceRequested([&] {
    test::focusWindow(xvfb.display(), other.window());
    EXPECT_EQ(test::focusedWindow(xvfb.display()), other.window());
    test::focusWindow(xvfb.display(), chat.window());
  });
  start("Key.alt_r");
  mover.join();
  EXPECT_EQ(chat.waitForText("[fr] on y va"), "[fr] on y va");
  EXPECT_TRUE(phrase.empty());
  expectOtherWindowUntouched();
}

// Characters the layout lacks, so that the typing takes long enough to be
// caught halfway.
std::string longMessage() {
  std::string text;
  for (int i = 0; i < 300; ++i) utf8::append(static_cast<char32_t>(0x4e00 + 7 * i), std::back_inserter(text));
  return text;
}

TEST_F(ClosingPressOnX11, AwayHalfwayTheRestIsTypedNowhere) {
  const std::string message = longMessage();
  const std::string translation = test::StandInServer::translationOf(message, "fr");
  capture(message);
  // As soon as the chat line was erased.
  std::thread mover([&] {
    const auto deadline = Clock::now() + 20s;
    while (chat.text() == chatText && Clock::now() < deadline) std::this_thread::sleep_for(2ms);
    test::focusWindow(xvfb.display(), other.window());
  });
  closeFailingWith(
      "typing stopped because the chat window lost the focus; its chat line holds part of the translation. Your "
      "message is kept: your next capture sends it again.");
  mover.join();
  const std::string typed = chat.settledText(translation, 500ms);
  EXPECT_LT(typed.size(), translation.size());
  EXPECT_EQ(translation.substr(0, typed.size()), typed);
  EXPECT_EQ(phrase, message);
  expectOtherWindowUntouched();
}

// Every spare keycode taken by another program: the character the layout
// lacks is known to have no key before the chat line is erased.
TEST_F(ClosingPressOnX11, NoFreeKeyLeavesTheChatLineAndKeepsThePhrase) {
  Display* display = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(display, nullptr);
  const auto spare = platform::x11::emptyKeycodes(display);
  ASSERT_FALSE(spare.empty());
  for (unsigned keycode : spare) {
    KeySym taken = XK_F35;
    XChangeKeyboardMapping(display, static_cast<int>(keycode), 1, &taken, 1);
  }
  XSync(display, False);
  XCloseDisplay(display);

  capture("жди");
  closeFailingWith(
      "no free key is left to type a character the keyboard layout lacks; close programs that remap keys, or use a "
      "layout with fewer keys.");
  EXPECT_EQ(phrase, "жди");
  EXPECT_EQ(chat.text(), chatText);
  EXPECT_EQ(chat.keyEvents(), 0);
  expectOtherWindowUntouched();
}

}  // namespace
}  // namespace chatglot
