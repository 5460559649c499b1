#include "app/dialogue.h"

#include <deque>
#include <vector>
#include <gtest/gtest.h>

#include "app/state.h"

namespace chatglot {
namespace {

// Answers from a script; nullopt once it runs out, as at the end of input.
// The whole transcript is checked on the real binary (DialogueE2E).
class ScriptedConsole final : public platform::Console {
 public:
  explicit ScriptedConsole(std::deque<std::string> answers) : answers_(std::move(answers)) {}
  void write(std::string_view text) override { written += text; }
  std::string written;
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
      {{" ", "Key.space", " "}, " ", "Key.space", " "},
      {{"FR", "Key.ctrl_r", "Ctrl+A"}, "FR", "Key.ctrl_r", "Ctrl+A"},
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
    EXPECT_EQ(console.written.find("is not a key name"), std::string::npos) << console.written;
  }
  resetState();
}

// A starting key no key can give is refused in one line, and asked again.
TEST(Dialogue, AsksAgainForAStartingKeyNoKeyCanGive) {
  const struct {
    std::deque<std::string> answers;
    std::string startingKey, chord;
    std::vector<std::string> lines;  // what each refusal says, in order
  } cases[] = {
      {{"en", "banana", "Key.f8", "cmd+a"}, "Key.f8", "cmd+a", {"\"banana\" is not a key name or a single character"}},
      {{"en", "key.F8", " ", "", ""},
       "Key.alt_r",
       "ctrl+a",
       {"\"key.F8\" is not a key name or a single character (names are lower case: Key.f8)",
        "\" \" is not a key name"}},
      // A control character or a pasted paragraph is not shown back.
      {{"en", "\x1b[2J", std::string(200, 'x'), "$"}, "$", "ctrl+a", {"That answer is not", "That answer is not"}},
      // Input that ends after a refusal takes the default.
      {{"en", "banana"}, "Key.alt_r", "ctrl+a", {"\"banana\" is not"}},
  };
  for (const auto& c : cases) {
    resetState();
    ScriptedConsole console(c.answers);
    askForTheUserSettings(console);
    EXPECT_EQ(usersStartingKey, c.startingKey);
    EXPECT_EQ(usersKeyboardKeys.starting_key, c.startingKey);
    EXPECT_EQ(usersSelectTheWrittenMessageKey, c.chord);
    const std::string prompt = "Choose your starting key.";
    std::size_t at = console.written.find(prompt);
    for (const std::string& line : c.lines) {
      // Each refusal is one line between two prompts, naming where the names are.
      const std::size_t found = console.written.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << "\n" << console.written;
      const std::size_t end = console.written.find('\n', found);
      ASSERT_NE(end, std::string::npos);
      const std::string refusal = console.written.substr(found, end - found);
      EXPECT_NE(refusal.find(std::string(documentationAddress()) + "#key-names"), std::string::npos) << refusal;
      at = console.written.find(prompt, end);
      EXPECT_NE(at, std::string::npos) << "asked again after: " << refusal;
    }
    EXPECT_EQ(console.written.find('\x1b'), std::string::npos) << "an answer's control character was shown back";
    EXPECT_EQ(console.written.find("xxxxx"), std::string::npos) << "a long answer was shown back";
    EXPECT_EQ(console.written.find(prompt, at + 1), std::string::npos) << "asked once more than refused";
  }
  resetState();
}

}  // namespace
}  // namespace chatglot
