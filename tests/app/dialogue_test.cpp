#include "app/dialogue.h"

#include <deque>
#include <gtest/gtest.h>

#include "app/state.h"

namespace chatglot {
namespace {

// Answers from a script; nullopt once it runs out, as at the end of input.
// What the dialogue writes is checked on the real binary (DialogueE2E).
class ScriptedConsole final : public platform::Console {
 public:
  explicit ScriptedConsole(std::deque<std::string> answers) : answers_(std::move(answers)) {}
  void write(std::string_view) override {}
  std::optional<std::string> readLine() override {
    if (answers_.empty()) return std::nullopt;
    std::string answer = answers_.front();
    answers_.pop_front();
    return answer;
  }

 private:
  std::deque<std::string> answers_;
};

TEST(Dialogue, SettingsFromAnswers) {
  const struct {
    std::deque<std::string> answers;
    std::string dest, startingKey, chord;
  } cases[] = {
      {{"", "", ""}, "en", "Key.alt_r", "ctrl+a"},
      {{" ", " ", " "}, " ", " ", " "},
      {{"FR", "key.Alt_R", "Ctrl+A"}, "FR", "key.Alt_R", "Ctrl+A"},
      {{" de ", "Key.f8", "cmd+a"}, " de ", "Key.f8", "cmd+a"},
      {{"ja", "ж", "ctrl+ф"}, "ja", "ж", "ctrl+ф"},
      // Input ends early: what is left takes the defaults.
      {{"es"}, "es", "Key.alt_r", "ctrl+a"},
      {{}, "en", "Key.alt_r", "ctrl+a"},
  };
  for (const auto& c : cases) {
    resetState();
    phrase = "left over";
    start_traduction = true;
    ScriptedConsole console(c.answers);
    askForTheUserSettings(console);
    EXPECT_EQ(usersTranslationDest, c.dest);
    EXPECT_EQ(usersStartingKey, c.startingKey);
    EXPECT_EQ(usersSelectTheWrittenMessageKey, c.chord);
    EXPECT_EQ(usersKeyboardKeys.starting_key, c.startingKey);
    EXPECT_EQ(usersKeyboardKeys.select_all_the_written_message, c.chord);
    EXPECT_TRUE(phrase.empty());
    EXPECT_FALSE(start_traduction);
  }
  resetState();
}

}  // namespace
}  // namespace chatglot
