// The whole program as a player uses it: chatglot on a pseudo-terminal under
// its own X server, a GTK entry as the game's chat line, key presses that come
// from the keyboard device as a person's would, and a stand-in translation
// service on 127.0.0.1.
#include <gtest/gtest.h>
#include <thread>

#include "tests/e2e/e2e_fixture.h"

namespace chatglot {
namespace {

using namespace std::chrono_literals;
using test::Settings;

class WholeProgram : public test::RunningChatglot {};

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
  capture("ok");
  EXPECT_EQ(entry->waitForText("[fr] ok"), "[fr] ok");
  EXPECT_EQ(phrasesSent(), std::vector<std::string>{"ok"});
}

TEST_F(WholeProgram, OwnTypingOfTheStartingCharacterStartsNoCapture) {
  startChatglot({"fr", "$", ""});
  server.answerWith("*", test::answerTranslatingTo("$ x $"));
  capture("cash");
  EXPECT_EQ(entry->waitForText("$ x $"), "$ x $");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(phrasesSent().size(), 1u);

  // Idle still: the next capture holds only what follows its opening press.
  server.answerWith("*", {});
  keys->type("zz");
  capture("ok");
  EXPECT_EQ(entry->waitForText("[fr] ok"), "[fr] ok");
  EXPECT_EQ(phrasesSent(), (std::vector<std::string>{"cash", "ok"}));
}

}  // namespace
}  // namespace chatglot
