// The whole program when things go wrong around it: a translation service
// that refuses, fails, stalls, breaks off, answers nothing or talks nonsense;
// an X server that goes away; a stop signal while idle, in the middle of a
// request or of typing. Each leaves one
// clear line (or none, for a signal), the keymap as it was, no key down and
// the captured text in no output.
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

#include "tests/e2e/e2e_fixture.h"

namespace chatglot {
namespace {

using namespace std::chrono_literals;
using test::answerWithBody;
using test::lines;

// Typed while capturing; must never show in what chatglot prints.
const std::string kSecret = "zebra quartz";

class Faults : public test::RunningChatglot {
 protected:
  void expectNothingCapturedIn(const std::string& text) {
    EXPECT_EQ(text.find("zebra"), std::string::npos) << text;
    EXPECT_EQ(text.find("quartz"), std::string::npos) << text;
  }
};

struct ServiceFault {
  std::string name;
  test::ScriptedAnswer answer;  // for every client identifier
  std::string says;             // part of the one line on stderr
};

void PrintTo(const ServiceFault& fault, std::ostream* out) { *out << fault.name; }

ServiceFault garbage(std::string name, std::string body) {
  return {std::move(name), answerWithBody(std::move(body)), "an answer chatglot cannot read"};
}

std::vector<ServiceFault> serviceFaults() {
  test::ScriptedAnswer stalls;
  stalls.delay = 10s;  // past chatglot's 6 s for a whole translation
  test::ScriptedAnswer drops;
  drops.dropConnection = true;
  drops.body = R"([[["a long enough translation to be cut in half","x",null,null]],null,"en"])";
  test::ScriptedAnswer oversized = answerWithBody(std::string(2 << 20, ' '));
  test::ScriptedAnswer failing;
  failing.status = 500;
  return {
      {"Refuses", test::StandInServer::blockPage(), "turning away requests"},
      {"TimesOut", stalls, "did not answer in time"},
      {"DropsTheConnection", drops, "broke off"},
      {"AnswersTooMuch", oversized, "too large"},
      {"FailsWith500", failing, "HTTP status 500"},
      {"AnswersNothing", test::answerTranslatingTo(""), "sent no translation"},
      garbage("AnswersNotJson", "Service Unavailable, try later"),
      garbage("AnswersTruncatedJson", R"([[["Bonjour","He)"),
      garbage("AnswersWrongShape", R"([[[42,"x"]],null,"en"])"),
      garbage("AnswersBinary", std::string("\x00\xff\xfe[", 4)),
  };
}

class ServiceFaults : public Faults, public ::testing::WithParamInterface<ServiceFault> {};

// The chat line keeps what the player typed, the phrase is kept, and the
// next capture sends it with the new text once the service is back.
TEST_P(ServiceFaults, OneLineChatLineKeptStillListening) {
  startChatglot();
  server.answerWith("*", GetParam().answer);
  capture(kSecret);
  ASSERT_TRUE(chatglot->waitForError("\n", 15s)) << "no line for the failure";
  const std::string error = chatglot->error();
  EXPECT_TRUE(error.starts_with("chatglot: ")) << error;
  EXPECT_NE(error.find(GetParam().says), std::string::npos) << error;
  EXPECT_EQ(lines(error), 1u) << error;
  expectNothingCapturedIn(error);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(entry->text(), kSecret);
  expectKeyboardAsBefore();

  server.answerWith("*", {});
  capture("!");
  EXPECT_EQ(entry->waitForText("[fr] " + kSecret + "!"), "[fr] " + kSecret + "!");
  const auto phrases = phrasesSent();
  ASSERT_GE(phrases.size(), 2u);
  EXPECT_EQ(phrases.front(), kSecret);
  EXPECT_EQ(phrases.back(), kSecret + "!");
  EXPECT_EQ(lines(chatglot->error()), 1u) << chatglot->error();
  expectNothingCapturedIn(chatglot->output());
}

INSTANTIATE_TEST_SUITE_P(Faults, ServiceFaults, ::testing::ValuesIn(serviceFaults()),
                         [](const ::testing::TestParamInfo<ServiceFault>& fault) { return fault.param.name; });

// When a test acts: idle, with a capture open, while the request is on its
// way, or while the translation is typed.
enum class Moment { idle, capturing, request, typing };

struct StopCase {
  std::string name;
  int signal;
  Moment when;
};

void PrintTo(const StopCase& stop, std::ostream* out) { *out << stop.name; }

class StopSignals : public Faults, public ::testing::WithParamInterface<StopCase> {};

// The process dies of the signal, soon, silently, and gives the keyboard back.
TEST_P(StopSignals, EndPromptlyAndGiveTheKeyboardBack) {
  const StopCase& stop = GetParam();
  startChatglot();
  const std::string translation = test::longTranslation();
  test::ScriptedAnswer answer = test::answerTranslatingTo(translation);
  if (stop.when == Moment::request) answer.delay = 10s;
  server.answerWith("*", answer);
  if (stop.when != Moment::idle) capture(kSecret);
  if (stop.when == Moment::typing) waitForTypingToBegin(kSecret);
  if (stop.when == Moment::request) waitForRequests(1);
  chatglot->signal(stop.signal);
  // Well before the answer's 10 s and the end of typing.
  const auto status = chatglot->waitForExit(5s);
  ASSERT_TRUE(status.has_value()) << "chatglot did not end";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == stop.signal);
  EXPECT_EQ(chatglot->error(), "");
  expectNothingCapturedIn(chatglot->output());
  if (stop.when == Moment::request) {
    EXPECT_EQ(entry->text(), kSecret);
  }
  if (stop.when == Moment::typing) {
    EXPECT_LT(entry->text().size(), translation.size()) << "typing ran to its end";
  }
  expectKeyboardAsBefore();
}

INSTANTIATE_TEST_SUITE_P(Faults, StopSignals,
                         ::testing::Values(StopCase{"IntWhileIdle", SIGINT, Moment::idle},
                                           StopCase{"TermDuringRequest", SIGTERM, Moment::request},
                                           StopCase{"IntDuringRequest", SIGINT, Moment::request},
                                           StopCase{"TermWhileTyping", SIGTERM, Moment::typing},
                                           StopCase{"IntWhileTyping", SIGINT, Moment::typing},
                                           StopCase{"HangupWhileTyping", SIGHUP, Moment::typing}),
                         [](const ::testing::TestParamInfo<StopCase>& stop) { return stop.param.name; });

struct LostServerCase {
  std::string name;
  Moment when;
  bool killed;  // SIGKILL, else stopped with SIGTERM
};

void PrintTo(const LostServerCase& lost, std::ostream* out) { *out << lost.name; }

class LostXServer : public Faults, public ::testing::WithParamInterface<LostServerCase> {};

// The X server goes away: one line naming the display, status 1, and a
// capture still open was never sent.
TEST_P(LostXServer, EndsWithOneLine) {
  const LostServerCase& lost = GetParam();
  startChatglot();
  if (lost.when == Moment::typing) {
    server.answerWith("*", test::answerTranslatingTo(test::longTranslation()));
    capture(kSecret);
    waitForTypingToBegin(kSecret);
  } else if (lost.when == Moment::capturing) {
    // A closed capture is sent: so the open one below is left unsent
    // because the server went, not because no key reached chatglot.
    server.answerWith("*", {});
    capture(kSecret);
    waitForRequests(1);
    EXPECT_EQ(entry->waitForText("[fr] " + kSecret), "[fr] " + kSecret);
    keys->tap(startingKey);
    keys->type(kSecret);
    EXPECT_EQ(entry->waitForText("[fr] " + kSecret + kSecret), "[fr] " + kSecret + kSecret);
  }
  const std::size_t requestsBefore = server.requests().size();
  keys.reset();  // the test's own connections would die with the server
  if (lost.killed) {
    ::kill(xvfb.pid(), SIGKILL);
  } else {
    entry.reset();
    xvfb.stop();
  }
  const auto status = chatglot->waitForExit(5s);
  entry.reset();
  xvfb.stop();
  ASSERT_TRUE(status.has_value()) << "chatglot did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  const std::string error = chatglot->error();
  EXPECT_TRUE(error.starts_with("chatglot: ")) << error;
  EXPECT_NE(error.find("X display"), std::string::npos) << error;
  EXPECT_EQ(lines(error), 1u) << error;
  expectNothingCapturedIn(error + chatglot->output());
  EXPECT_EQ(server.requests().size(), requestsBefore);
}

INSTANTIATE_TEST_SUITE_P(Faults, LostXServer,
                         ::testing::Values(LostServerCase{"StoppedWhileIdle", Moment::idle, false},
                                           LostServerCase{"KilledWhileCapturing", Moment::capturing, true},
                                           LostServerCase{"KilledWhileTyping", Moment::typing, true}),
                         [](const ::testing::TestParamInfo<LostServerCase>& lost) { return lost.param.name; });

}  // namespace
}  // namespace chatglot
