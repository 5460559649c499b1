// Every real receiver typed into as chatglot does, with each of the typing
// texts, on an idle machine and with every core busy: the receiver must hold
// the text code point exact.
// GoogleTest before Xlib, whose None macro it would trip over.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <tuple>

#include "app/state.h"
#include "chat/chat_line.h"
#include "platform/backends.h"
#include "tests/support/cpu_load.h"
#include "tests/support/hardware_keys.h"
#include "tests/support/receivers.h"
#include "tests/support/typing_texts.h"
#include "tests/support/xvfb.h"

namespace chatglot {
namespace test {

void PrintTo(const TypingText& typing, std::ostream* out) { *out << typing.name; }

}  // namespace test
namespace {

using Case = std::tuple<size_t, test::TypingText, bool>;

class TypingTable : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    resetState();
    keyboard = platform::newKeystrokeSynthesiser();
  }
  void TearDown() override { resetState(); }

  test::Xvfb xvfb;
  test::ScopedDisplay scoped{xvfb.display()};
};

TEST_P(TypingTable, ReceiverHoldsExactText) {
  const auto& [index, typing, loaded] = GetParam();
  const test::ReceiverKind& kind = test::receiverKinds()[index];
  const std::string text(typing.text);
  auto receiver = kind.start(xvfb.display());
  receiver->focus();
  std::optional<test::CpuLoad> load;
  if (loaded) load.emplace(test::CpuLoad::allCores());

  if (!kind.selectAllChord.empty()) {
    // The player's own message, typed on the keyboard, is what chatglot erases.
    test::HardwareKeyboard player(xvfb.display());
    player.type("old");
    ASSERT_EQ(receiver->waitForText("old", std::chrono::seconds(10)), "old");
    usersKeyboardKeys.select_all_the_written_message = kind.selectAllChord;
    deleteAllTextInTchat();
  }
  enterTheEnglishTranslationOnTchat(text);
  const std::string held = receiver->settledText(text);
  EXPECT_EQ(held, text) << "as the receiver holds it: " << held;
  if (auto* game = dynamic_cast<test::SdlGameChat*>(receiver.get())) {
    EXPECT_EQ(game->dropped(), 0) << "input events the game dropped for want of room in a frame";
  }
  EXPECT_TRUE(test::allKeysUp(xvfb.display()));
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  const auto& [index, typing, loaded] = info.param;
  return test::receiverKinds()[index].name + "_" + std::string(typing.name) + (loaded ? "_Loaded" : "_Idle");
}

INSTANTIATE_TEST_SUITE_P(Receivers, TypingTable,
                         ::testing::Combine(::testing::Range<size_t>(0, test::receiverKinds().size()),
                                            ::testing::ValuesIn(test::kTypingTexts), ::testing::Bool()),
                         caseName);

}  // namespace
}  // namespace chatglot
