// The whole program when the player moves to another window while the
// translation is on its way or being typed: that window keeps its text and
// gets no key, one line says what happened, and the message is kept for the
// next capture.
#include <gtest/gtest.h>

#include <thread>

#include "tests/e2e/e2e_fixture.h"

namespace chatglot {
namespace {

using namespace std::chrono_literals;
using test::lines;

const std::string kMessage = "on y va";
const std::string kDraft = "draft to a friend";

class FocusMoves : public test::RunningChatglot {
 protected:
  void SetUp() override {
    startChatglot();
    other = std::make_unique<test::GtkEntry>(xvfb.display());
    other->setText(kDraft);
    test::focusWindow(xvfb.display(), entry->window());
  }

  // The whole of stderr is |line|.
  void expectOneLine(const std::string& line) {
    ASSERT_TRUE(chatglot->waitForError("\n", 15s)) << "no line";
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(chatglot->error(), "chatglot: " + line + "\n");
  }

  void expectOtherWindowUntouched() {
    EXPECT_EQ(other->text(), kDraft);
    EXPECT_EQ(other->keyEvents(), 0);
    EXPECT_TRUE(test::allKeysUp(xvfb.display()));
  }

  std::unique_ptr<test::GtkEntry> other;
};

TEST_F(FocusMoves, BeforeTheAnswerNothingIsPressedAndTheNextCaptureSendsItAgain) {
  test::ScriptedAnswer late;
  late.delay = 1500ms;
  server.answerWith("*", late);
  capture(kMessage);
  waitForRequests(1);
  test::focusWindow(xvfb.display(), other->window());
  expectOneLine(
      "the translation was not typed because the chat window lost the focus. Your message is kept: your next "
      "capture sends it again.");
  EXPECT_EQ(entry->text(), kMessage);
  expectOtherWindowUntouched();

  // Back in the game, two taps of the starting key.
  server.answerWith("*", {});
  test::focusWindow(xvfb.display(), entry->window());
  capture("");
  EXPECT_EQ(entry->waitForText("[fr] " + kMessage), "[fr] " + kMessage);
  EXPECT_EQ(phrasesSent(), (std::vector<std::string>{kMessage, kMessage}));
  EXPECT_EQ(lines(chatglot->error()), 1u) << chatglot->error();
  expectOtherWindowUntouched();
}

TEST_F(FocusMoves, WhileTypingTheRestIsTypedNowhere) {
  const std::string translation = test::longTranslation();
  server.answerWith("*", test::answerTranslatingTo(translation));
  capture(kMessage);
  waitForTypingToBegin(kMessage);
  test::focusWindow(xvfb.display(), other->window());
  expectOneLine(
      "typing stopped because the chat window lost the focus; its chat line holds part of the translation. Your "
      "message is kept: your next capture sends it again.");
  const std::string typed = entry->text();
  EXPECT_LT(typed.size(), translation.size());
  EXPECT_TRUE(translation.starts_with(typed)) << typed;
  expectOtherWindowUntouched();
}

}  // namespace
}  // namespace chatglot
