// The SendInput synthesiser into a RichEdit on the wine desktop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/backends.h"
#include "platform/failure.h"
#include "platform/stop_signal.h"
#include "platform/win32/win32_synthesiser.h"
#include "tests/win32/chat_window.h"
#include "tests/win32/input.h"

namespace chatglot::platform {
namespace {

using namespace std::chrono_literals;

void type(KeystrokeSynthesiser& keyboard, std::initializer_list<const char*> characters) {
  for (const char* character : characters) {
    keyboard.press(character);
    keyboard.release(character);
  }
}

TEST(Win32Synthesiser, TypesCodePointsAndNoControlCharacters) {
  clearStopRequest();
  test::ChatWindow chat;
  ASSERT_TRUE(chat.exists());
  auto keyboard = newKeystrokeSynthesiser();
  keyboard->beginSequence("x");
  // A line feed or tab would send the message or leave the chat line.
  type(*keyboard, {"a", "\n", "b", "\t", "c", "\x01", "\x7f", "d", "é", "ж", "😀", "ab"});
  keyboard->endSequence();
  EXPECT_TRUE(test::waitFor([&] { return chat.text() == L"a b cd\u00e9\u0436\U0001F600"; }))
      << chat.text().size() << " UTF-16 units";

  // The chord selects everything and Backspace erases it.
  keyboard->beginSequence("");
  keyboard->press(NamedKey::ctrl);
  type(*keyboard, {"a"});
  keyboard->release(NamedKey::ctrl);
  keyboard->press(NamedKey::backspace);
  keyboard->release(NamedKey::backspace);
  keyboard->endSequence();
  EXPECT_TRUE(test::waitFor([&] { return chat.text().empty(); })) << chat.text().size() << " UTF-16 units left";
}

TEST(Win32Synthesiser, WaitsForTheUsersKeysBeforeASequence) {
  clearStopRequest();
  auto keyboard = newKeystrokeSynthesiser();
  const test::HardwareKey rightAlt{VK_RMENU, 0x38, true};
  test::sendKey(rightAlt, true);  // the starting key, still held
  std::atomic<bool> begun{false};
  std::thread sequence([&] {
    keyboard->beginSequence("");
    begun = true;
    keyboard->endSequence();
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(begun.load());
  test::sendKey(rightAlt, false);
  EXPECT_TRUE(test::waitFor([&] { return begun.load(); }, 900ms));
  sequence.join();
}

// A key still held after a second (a player walking with W) is not typed
// over: the sequence fails before its first key.
TEST(Win32Synthesiser, FailsWhileAKeyIsStillHeldAfterASecond) {
  clearStopRequest();
  test::ChatWindow chat;
  ASSERT_TRUE(chat.exists());
  auto keyboard = newKeystrokeSynthesiser();
  keyboard->rememberTheFocusedWindow();
  const test::HardwareKey w{'W', 0x11, false};
  test::sendKey(w, true);
  try {
    keyboard->beginSequence("x");
    keyboard->endSequence();
    ADD_FAILURE() << "the sequence began with W held";
  } catch (const Failure& failure) {
    EXPECT_EQ(std::string(failure.what()),
              "the translation was not typed because a key was still held down a second after the closing press; "
              "release your keys, then press the starting key twice. Your message is kept: your next capture "
              "sends it again.");
  }
  test::sendKey(w, false);
  keyboard->beginSequence("x");
  keyboard->endSequence();
}

// What the synthesiser sent, each input as "down 65", "up 65" or "up u+e9";
// while |failKeyUps| is set, a call holding a key-up sends nothing.
std::vector<std::string> sentInput;
bool failKeyUps = false;

UINT WINAPI recordInput(UINT count, LPINPUT inputs, int) {
  bool keyUp = false;
  for (UINT i = 0; i < count; ++i) keyUp = keyUp || (inputs[i].ki.dwFlags & KEYEVENTF_KEYUP) != 0;
  if (keyUp && failKeyUps) return 0;
  for (UINT i = 0; i < count; ++i) {
    const KEYBDINPUT& key = inputs[i].ki;
    const bool unicode = (key.dwFlags & KEYEVENTF_UNICODE) != 0;
    char name[16];
    std::snprintf(name, sizeof name, unicode ? "u+%x" : "%u", static_cast<unsigned>(unicode ? key.wScan : key.wVk));
    sentInput.push_back(std::string((key.dwFlags & KEYEVENTF_KEYUP) != 0 ? "up " : "down ") + name);
  }
  return count;
}

TEST(Win32Synthesiser, AReleaseThatFailedIsSentWhenTheSequenceEnds) {
  clearStopRequest();
  win32::setSendInput(recordInput);
  auto keyboard = newKeystrokeSynthesiser();
  const std::string ctrlUp = "up " + std::to_string(VK_LCONTROL);
  const struct {
    const char* name;
    std::function<void()> pressAndFailToRelease;
    std::vector<std::string> releasedAtTheEnd;
  } cases[] = {
      {"Ctrl",
       [&] {
         keyboard->press(NamedKey::ctrl);
         failKeyUps = true;
         EXPECT_THROW(keyboard->release(NamedKey::ctrl), Failure);
       },
       {ctrlUp}},
      {"the letter of the chord",
       [&] {
         keyboard->press(NamedKey::ctrl);
         keyboard->press("a");
         failKeyUps = true;
         EXPECT_THROW(keyboard->release("a"), Failure);
       },
       {"up 65", ctrlUp}},
      {"a character",
       [&] {
         keyboard->press("\u00e9");
         failKeyUps = true;
         EXPECT_THROW(keyboard->release("\u00e9"), Failure);
       },
       {"up u+e9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keyboard->beginSequence("");
    c.pressAndFailToRelease();
    failKeyUps = false;
    sentInput.clear();
    keyboard->endSequence();
    EXPECT_EQ(sentInput, c.releasedAtTheEnd);
  }
  win32::setSendInput(nullptr);
}

// The chat window remembered at the closing press is the only one typed into.
TEST(Win32Synthesiser, TypesOnlyWhileTheRememberedWindowIsInTheForeground) {
  clearStopRequest();
  test::ChatWindow chat, other;
  ASSERT_TRUE(chat.exists() && other.exists());
  chat.setText(L"on y va");
  other.setText(L"draft to a friend");
  auto keyboard = newKeystrokeSynthesiser();
  auto rewrite = [&](std::initializer_list<const char*> characters) {
    keyboard->press(NamedKey::ctrl);
    type(*keyboard, {"a"});
    keyboard->release(NamedKey::ctrl);
    keyboard->press(NamedKey::backspace);
    keyboard->release(NamedKey::backspace);
    type(*keyboard, characters);
  };

  // Another window in front when the answer comes: nothing is pressed.
  ASSERT_TRUE(chat.activate());
  keyboard->rememberTheFocusedWindow();
  ASSERT_TRUE(other.activate());
  try {
    keyboard->beginSequence("go");
    ADD_FAILURE() << "the sequence began in another window";
    keyboard->endSequence();
  } catch (const Failure& failure) {
    EXPECT_THAT(failure.what(), ::testing::HasSubstr("was not typed because the chat window lost the focus"));
  }

  // Back in front before the answer: typed as usual.
  ASSERT_TRUE(chat.activate());
  keyboard->rememberTheFocusedWindow();
  ASSERT_TRUE(other.activate());
  ASSERT_TRUE(chat.activate());
  keyboard->beginSequence("go");
  rewrite({"g", "o"});
  keyboard->endSequence();
  EXPECT_TRUE(test::waitFor([&] { return chat.text() == L"go"; })) << chat.text().size() << " UTF-16 units";

  // Gone halfway: the rest is typed nowhere.
  keyboard->rememberTheFocusedWindow();
  keyboard->beginSequence("let's go");
  rewrite({"l", "e", "t"});
  ASSERT_TRUE(test::waitFor([&] { return chat.text() == L"let"; })) << chat.text().size() << " UTF-16 units";
  ASSERT_TRUE(other.activate());
  try {
    type(*keyboard, {"'", "s"});
    ADD_FAILURE() << "typing went on in another window";
  } catch (const Failure& failure) {
    EXPECT_THAT(failure.what(), ::testing::HasSubstr("typing stopped because the chat window lost the focus"));
  }
  keyboard->endSequence();

  // Nothing reached the other window, and the remembered one is forgotten.
  keyboard->beginSequence("!");
  keyboard->endSequence();
  keyboard.reset();
  EXPECT_EQ(other.text(), L"draft to a friend");
  EXPECT_EQ(chat.text(), L"let");
}

}  // namespace
}  // namespace chatglot::platform
