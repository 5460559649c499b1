// The real chatglot binary on a pseudo-terminal, as a user starts it.
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "app/dialogue.h"
#include "tests/support/pty_process.h"
#include "tests/support/xvfb.h"

namespace chatglot {
namespace {

using test::PtyProcess;
using test::Xvfb;

const std::string kPrompt1 = "What language should you translate your messages into [en] : ";
const std::string kPrompt2 =
    "Choose your starting key. You can find all the keys in the documentation [Key.alt_r] : ";
const std::string kPrompt3 = "Choose your key combination to select your entire message in the chat [ctrl+a] : ";

// The terminal echoes each answer and writes line feeds as "\r\n".
std::string transcript(const std::string& a1, const std::string& a2, const std::string& a3) {
  return "Read the documentation : " + std::string(documentationAddress()) + "\r\n\r\nNote : [...] are the default values\r\n" +
         "\r\n" + kPrompt1 + a1 + "\r\n" + "\r\n" + kPrompt2 + a2 + "\r\n" + "\r\n" + kPrompt3 + a3 + "\r\n" +
         "\r\nNow, open your game and enjoy !\r\n";
}

class DialogueE2E : public ::testing::TestWithParam<std::array<std::string, 3>> {};

TEST_P(DialogueE2E, WholeTranscript) {
  Xvfb xvfb;
  PtyProcess chatglot({CHATGLOT_BINARY}, {{"DISPLAY", xvfb.display()}});
  const auto& answers = GetParam();
  ASSERT_TRUE(chatglot.waitForOutput(kPrompt1)) << chatglot.output();
  chatglot.type(answers[0] + "\n");
  ASSERT_TRUE(chatglot.waitForOutput(kPrompt2)) << chatglot.output();
  chatglot.type(answers[1] + "\n");
  ASSERT_TRUE(chatglot.waitForOutput(kPrompt3)) << chatglot.output();
  chatglot.type(answers[2] + "\n");
  ASSERT_TRUE(chatglot.waitForOutput("enjoy !\r\n")) << chatglot.output();
  EXPECT_EQ(chatglot.output(), transcript(answers[0], answers[1], answers[2]));
  chatglot.signal(SIGTERM);
  ASSERT_TRUE(chatglot.waitForExit().has_value());
}

std::string caseName(const ::testing::TestParamInfo<std::array<std::string, 3>>& param) {
  static const char* const kNames[] = {"Empty", "OneSpace", "CaseKept", "NonLatin"};
  return kNames[param.index];
}

INSTANTIATE_TEST_SUITE_P(Answers, DialogueE2E,
                         ::testing::Values(std::array<std::string, 3>{"", "", ""},
                                           std::array<std::string, 3>{" ", "Key.space", " "},
                                           std::array<std::string, 3>{"fr", "Key.ctrl_r", "CTRL+A"},
                                           std::array<std::string, 3>{"日本語", "ж", "ctrl+ф"}),
                         caseName);

// A starting key no key can give: one line, the question again, and then
// the dialogue goes on as if the first answer had been the second.
TEST(DialogueE2E, AsksAgainForAStartingKeyNoKeyCanGive) {
  Xvfb xvfb;
  PtyProcess chatglot({CHATGLOT_BINARY}, {{"DISPLAY", xvfb.display()}});
  ASSERT_TRUE(chatglot.waitForOutput(kPrompt1)) << chatglot.output();
  chatglot.type("fr\n");
  ASSERT_TRUE(chatglot.waitForOutput(kPrompt2)) << chatglot.output();
  chatglot.type("banana\n");
  const std::string refusal = "\"banana\" is not a key name or a single character; the key names are listed in " +
                              std::string(documentationAddress()) + "#key-names\r\n";
  ASSERT_TRUE(chatglot.waitForOutput(refusal + "\r\n" + kPrompt2)) << chatglot.output();
  chatglot.type("Key.f8\n");
  ASSERT_TRUE(chatglot.waitForOutput(kPrompt3)) << chatglot.output();
  chatglot.type("\n");
  ASSERT_TRUE(chatglot.waitForOutput("enjoy !\r\n")) << chatglot.output();
  std::string expected = transcript("fr", "Key.f8", "");
  const std::string asked = kPrompt2;
  expected.insert(expected.find(asked), asked + "banana\r\n" + refusal + "\r\n");
  EXPECT_EQ(chatglot.output(), expected);
  EXPECT_EQ(chatglot.error(), "");
  chatglot.signal(SIGTERM);
  ASSERT_TRUE(chatglot.waitForExit().has_value());
}

TEST(DialogueE2ENoDisplay, OneLineOnStderrAndNothingElse) {
  for (const char* display : {"", ":999"}) {
    PtyProcess chatglot({CHATGLOT_BINARY}, {{"DISPLAY", display}});
    const auto status = chatglot.waitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_NE(WEXITSTATUS(*status), 0);
    EXPECT_EQ(chatglot.output(), "");
    const std::string& error = chatglot.error();
    EXPECT_TRUE(error.starts_with("chatglot: ")) << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_NE(error.find("X11"), std::string::npos) << error;
  }
}

TEST(DialogueE2ENoDisplay, NoXtest) {
  Xvfb xvfb({"-extension", "XTEST"});
  PtyProcess chatglot({CHATGLOT_BINARY}, {{"DISPLAY", xvfb.display()}});
  const auto status = chatglot.waitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(WEXITSTATUS(*status), 0);
  EXPECT_EQ(chatglot.output(), "");
  EXPECT_NE(chatglot.error().find("XTEST"), std::string::npos) << chatglot.error();
}

TEST(DialogueE2EEndOfInput, TakesTheDefaults) {
  Xvfb xvfb;
  PtyProcess chatglot({CHATGLOT_BINARY}, {{"DISPLAY", xvfb.display()}});
  ASSERT_TRUE(chatglot.waitForOutput(kPrompt1));
  chatglot.type("de\n");
  ASSERT_TRUE(chatglot.waitForOutput(kPrompt2));
  chatglot.endInput();
  ASSERT_TRUE(chatglot.waitForOutput("enjoy !\r\n")) << chatglot.output();
  EXPECT_NE(chatglot.output().find(kPrompt3), std::string::npos);
  chatglot.signal(SIGTERM);
  ASSERT_TRUE(chatglot.waitForExit().has_value());
}

}  // namespace
}  // namespace chatglot
