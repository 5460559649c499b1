// The chat functions with the SendInput synthesiser into a chat line that
// reads its input as a game does: once per frame, a fixed number of messages,
// or every message of the frame at the game's own frame rate.
#include <gtest/gtest.h>

#include "app/state.h"
#include "chat/chat_line.h"
#include "platform/backends.h"
#include "platform/stop_signal.h"
#include "platform/win32/win32_shared.h"
#include "tests/support/typing_texts.h"
#include "tests/win32/game_chat.h"
#include "tests/win32/input.h"
#include "tests/win32/spinning.h"

namespace chatglot {
namespace {

using namespace std::chrono_literals;

void typeEveryTextInto(test::GameChat& game) {
  resetState();
  platform::clearStopRequest();
  usersKeyboardKeys = {.starting_key = "Key.alt_r", .select_all_the_written_message = "ctrl+a"};
  keyboard = platform::newKeystrokeSynthesiser();
  enterTheEnglishTranslationOnTchat("the message the player typed");
  for (const auto& [name, text] : test::kTypingTexts) {
    deleteAllTextInTchat();
    enterTheEnglishTranslationOnTchat(text);
    const std::wstring expected = platform::win32::toUtf16(text);
    test::waitFor([&] { return game.text() == expected; }, 10s);
    EXPECT_EQ(platform::win32::toUtf8(game.text()), text) << name << ", " << game.dropped() << " messages dropped";
  }
  resetState();
}

TEST(Win32Synthesiser, EveryTextExactIntoAGameReadingOncePerFrame) {
  test::GameChat game;
  ASSERT_TRUE(game.exists());
  typeEveryTextInto(game);
  test::Spinning busy;
  typeEveryTextInto(game);
}

// A read that stops for 12 ms every 8 messages looks asleep to one 8 ms
// silence: chunks sent then join that read, which stalls again, until the
// frame's 32 overflow.
TEST(Win32Synthesiser, EveryTextExactIntoAGameWhoseReadsStall) {
  test::GameChat game(8);
  ASSERT_TRUE(game.exists());
  typeEveryTextInto(game);
}

// A game that takes a whole frame's messages, at frame rates whose pause
// between reads is shorter than the silence the 30 fps line leaves.
TEST(Win32Synthesiser, EveryTextExactIntoAFrameLoopGameAtEachFrameRate) {
  for (int framesPerSecond : {30, 60, 144, 240}) {
    SCOPED_TRACE(std::to_string(framesPerSecond) + " frames a second");
    test::GameChat game(test::GameChat::frameLoop(framesPerSecond));
    ASSERT_TRUE(game.exists());
    typeEveryTextInto(game);
    test::Spinning busy(2);
    typeEveryTextInto(game);
  }
}

}  // namespace
}  // namespace chatglot
