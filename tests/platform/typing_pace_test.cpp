// The pacing rule against a scripted receiver on a clock of its own.
#include "platform/typing_pace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace chatglot::platform {
namespace {

using namespace std::chrono_literals;

// Answers each request after the next delay of its script (none: never), and
// keeps a log of what it saw: "+n" for events sent, "?" for a request with its
// answer ("ok" or "-", "more" when it only allowed the next chunk), "p<ms>"
// for a pause.
class ScriptedReceiver final : public ReceiverConfirmation {
 public:
  bool canConfirm = true;
  std::deque<std::chrono::milliseconds> answers;  // empty: answers at once
  bool answersNever = false;
  bool seenDone = false;  // after each answer, the receiver is seen done reading
  bool done = false;
  bool aheadOfAnswers = false;  // a chunk may go out before the last one's answer
  bool slow = false;
  bool allAnswered = true;
  bool translatesLater = false;  // works out characters after answering
  bool takes = true;  // then shows it has taken the keys
  int earned = 0;
  std::vector<std::string> log;
  PaceClock::time_point clock{};

  bool findReceiver() override {
    log.push_back("find");
    return canConfirm;
  }
  bool request() override {
    log.push_back("?");
    done = false;
    return true;
  }
  bool awaitAnswer(PaceClock::time_point deadline) override {
    if (answersNever) {
      clock = deadline;
      log.back() += "-";
      return false;
    }
    if (!answers.empty()) {
      clock += answers.front();
      answers.pop_front();
    }
    log.back() += "ok";
    done = seenDone;
    allAnswered = true;
    return true;
  }
  bool awaitReadyForMore(PaceClock::time_point deadline) override {
    if (!aheadOfAnswers) return awaitAnswer(deadline);
    log.back() += "more";
    allAnswered = false;
    return true;
  }
  bool answeredAll() const override { return allAnswered; }
  bool readsSlowly() const override { return slow; }
  void pause(PaceClock::time_point until) override {
    const auto waited = std::max(until, clock) - clock;
    clock += waited;
    log.push_back("p" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
  }
  PaceClock::time_point now() override { return clock; }
  bool doneReading() const override { return done; }
  bool readsKeysAfterAnswering() const override { return translatesLater; }
  bool awaitTaken(PaceClock::time_point deadline) override {
    if (!takes) clock = deadline;
    log.push_back(takes ? "taken" : "taken-");
    return takes;
  }
  int earnedChunkEvents() const override { return earned; }
};

PaceRule rule() {
  PaceRule r;
  r.chunkEvents = 16;
  r.chunkEventsWhenDoneReading = 32;
  r.chunkEventsWhenReadingSlowly = 8;
  r.answerTimeout = 500ms;
  r.fallbackChunkPause = 2ms;
  r.fallbackSettle = 50ms;
  return r;
}

// Sends |groups| (each kept together) through the pace; the log shows one
// "+n" per chunk, summed.
std::vector<std::string> typeGroups(ScriptedReceiver& receiver, TypingPace& pace, const std::vector<int>& groups) {
  for (int events : groups) {
    pace.keepTogether(events);
    pace.sent(events);
    if (receiver.log.empty() || receiver.log.back()[0] != '+')
      receiver.log.push_back("+" + std::to_string(events));
    else
      receiver.log.back() = "+" + std::to_string(std::stoi(receiver.log.back().substr(1)) + events);
  }
  pace.settle();
  return receiver.log;
}

TEST(TypingPace, ChunksNeverCutAGroupNorOverflow) {
  const struct {
    const char* name;
    std::vector<int> groups;
    std::vector<std::string> log;
  } cases[] = {
      {"unshifted characters", {3, 3, 3, 3, 3, 3, 3}, {"find", "+15", "?ok", "+6", "?ok"}},
      {"shifted and unshifted", {5, 3, 5, 5, 3, 3}, {"find", "+13", "?ok", "+11", "?ok"}},
      {"a group larger than a chunk", {3, 20, 3}, {"find", "+3", "?ok", "+20", "?ok", "+3", "?ok"}},
      {"exactly full", {8, 8, 8}, {"find", "+16", "?ok", "+8", "?ok"}},
      {"nothing sent", {}, {"find"}},
  };
  for (const auto& c : cases) {
    ScriptedReceiver receiver;
    TypingPace pace(receiver, rule());
    pace.begin();
    EXPECT_EQ(typeGroups(receiver, pace, c.groups), c.log) << c.name;
  }
}

TEST(TypingPace, AWholeFrameOnlyAfterTheReceiverWasSeenDoneReading) {
  // The first chunk of a sequence comes before any answer: half a frame.
  // Then whole frames, as long as each answer is followed by a finished read.
  ScriptedReceiver receiver;
  receiver.seenDone = true;
  TypingPace pace(receiver, rule());
  pace.begin();
  EXPECT_EQ(typeGroups(receiver, pace, std::vector<int>(20, 4)),
            (std::vector<std::string>{"find", "+16", "?ok", "+32", "?ok", "+32", "?ok"}));

  // A receiver still reading after its answer keeps getting half a frame.
  ScriptedReceiver busy;
  TypingPace busyPace(busy, rule());
  busyPace.begin();
  EXPECT_EQ(typeGroups(busy, busyPace, std::vector<int>(10, 4)),
            (std::vector<std::string>{"find", "+16", "?ok", "+16", "?ok", "+8", "?ok"}));

  // One that stops answering falls back to half a frame.
  receiver.log.clear();
  pace.begin();
  receiver.log.clear();
  pace.sent(4);
  pace.settleIfConfirming();
  receiver.answersNever = true;
  typeGroups(receiver, pace, std::vector<int>(12, 4));
  EXPECT_EQ(receiver.log, (std::vector<std::string>{"?ok", "+32", "?-", "p2", "+16", "p50"}));
}

TEST(TypingPace, ChunksAheadOfTheAnswersAndSmallOnesForSlowReaders) {
  // A receiver that lets the next chunk go before the last one's answer:
  // settling still waits for an answer to everything.
  ScriptedReceiver ahead;
  ahead.aheadOfAnswers = true;
  TypingPace pace(ahead, rule());
  pace.begin();
  EXPECT_EQ(typeGroups(ahead, pace, std::vector<int>(10, 4)),
            (std::vector<std::string>{"find", "+16", "?more", "+16", "?more", "+8", "?ok"}));
  ahead.log.clear();
  pace.settle();
  pace.sent(4);
  pace.settleIfConfirming();
  EXPECT_EQ(ahead.log, (std::vector<std::string>{"?ok"}));

  // One that reads for longer than the chunks' spacing gets the small chunks.
  ScriptedReceiver slow;
  slow.slow = true;
  TypingPace slowPace(slow, rule());
  slowPace.begin();
  EXPECT_EQ(typeGroups(slow, slowPace, std::vector<int>(5, 4)),
            (std::vector<std::string>{"find", "+8", "?ok", "+8", "?ok", "+4", "?ok"}));
}

TEST(TypingPace, AChordKeepsItsReservedRoom) {
  ScriptedReceiver receiver;
  TypingPace pace(receiver, rule());
  pace.begin();
  receiver.log.clear();
  auto group = [&](int events) {
    pace.keepTogether(events);
    pace.sent(events);
    receiver.log.push_back("+" + std::to_string(events));
  };
  group(9);
  // A chord of up to nine events (Ctrl, Shift, letter, their releases,
  // Backspace and its release), sent part by part, each part kept together.
  pace.keepTogether(9);
  for (int part : {1, 2, 1, 1, 1, 1}) group(part);
  // The reservation is used up: the next group may be cut off again.
  group(10);
  pace.settle();
  EXPECT_EQ(receiver.log, (std::vector<std::string>{"+9", "?ok", "+1", "+2", "+1", "+1", "+1", "+1", "?ok", "+10",
                                                    "?ok"}));
}

TEST(TypingPace, SettleWaitsOnlyForWhatIsUnconfirmed) {
  ScriptedReceiver receiver;
  receiver.answers = {30ms};
  TypingPace pace(receiver, rule());
  pace.begin();
  pace.settle();
  EXPECT_EQ(receiver.log, (std::vector<std::string>{"find"}));
  pace.keepTogether(mappingChangeEvents);
  pace.sent(mappingChangeEvents);
  pace.settle();
  pace.settle();
  EXPECT_EQ(receiver.log, (std::vector<std::string>{"find", "?ok"}));
  EXPECT_EQ(receiver.clock, PaceClock::time_point{} + 30ms);
  EXPECT_TRUE(pace.confirming());

  // An answer is enough: no settle time on top of it.
  receiver.log.clear();
  pace.sent(3);
  pace.settleIfConfirming();
  pace.sent(3);
  pace.settle();
  EXPECT_EQ(receiver.log, (std::vector<std::string>{"?ok", "?ok"}));
}

TEST(TypingPace, WithoutAnswersTimeDecides) {
  // A receiver with no confirmation at all, and one that stops answering.
  for (bool canConfirm : {false, true}) {
    ScriptedReceiver receiver;
    receiver.canConfirm = canConfirm;
    receiver.answersNever = canConfirm;
    TypingPace pace(receiver, rule());
    pace.begin();
    const auto log = typeGroups(receiver, pace, {8, 8, 8});
    const std::vector<std::string> expected =
        canConfirm ? std::vector<std::string>{"find", "+16", "?-", "p2", "+8", "p50"}
                   : std::vector<std::string>{"find", "+16", "p2", "+8", "p50"};
    EXPECT_EQ(log, expected) << canConfirm;
    EXPECT_FALSE(pace.confirming());
    // After a mapping change nothing is waited for; settling again later
    // waits only what is left of the settle time.
    receiver.log.clear();
    pace.settleIfConfirming();
    receiver.clock += 20ms;
    pace.settle();
    EXPECT_EQ(receiver.log, (std::vector<std::string>{"p0"}));

    // The next sequence asks again.
    receiver.answersNever = false;
    receiver.log.clear();
    pace.begin();
    EXPECT_EQ(pace.confirming(), canConfirm);
  }
}

// Wine: the answer says it has the keys; only a settle (before a keycode
// is rebound) waits until the program has taken them, and a receiver that
// never shows it goes on at the fallback pace, not one answer limit a chunk.
TEST(TypingPace, KeysTranslatedAfterTheAnswerAreWaitedForOnlyBeforeASettle) {
  const struct {
    const char* name;
    bool takes;
    std::vector<std::string> log;
  } cases[] = {
      {"shows it took them",
       true,
       {"find", "+16", "?ok", "+16", "?ok", "+8", "?ok", "taken", "+16", "?ok", "+8", "?ok", "taken"}},
      {"never shows it",
       false,
       {"find", "+16", "?ok", "+16", "?ok", "+8", "?ok", "taken-", "p50", "+16", "p2", "+8", "p50"}},
  };
  for (const auto& c : cases) {
    ScriptedReceiver receiver;
    receiver.translatesLater = true;
    receiver.takes = c.takes;
    TypingPace pace(receiver, rule());
    pace.begin();
    typeGroups(receiver, pace, std::vector<int>(10, 4));
    EXPECT_EQ(typeGroups(receiver, pace, std::vector<int>(6, 4)), c.log) << c.name;
  }
}

TEST(TypingPace, AReceiverEarnsLargerChunksOnlyWhileSeenDoneReading) {
  ScriptedReceiver receiver;
  receiver.earned = 64;
  receiver.seenDone = true;
  TypingPace pace(receiver, rule());
  pace.begin();
  EXPECT_EQ(typeGroups(receiver, pace, std::vector<int>(40, 4)),
            (std::vector<std::string>{"find", "+16", "?ok", "+64", "?ok", "+64", "?ok", "+16", "?ok"}));

  ScriptedReceiver reading;
  reading.earned = 64;
  TypingPace readingPace(reading, rule());
  readingPace.begin();
  EXPECT_EQ(typeGroups(reading, readingPace, std::vector<int>(10, 4)),
            (std::vector<std::string>{"find", "+16", "?ok", "+16", "?ok", "+8", "?ok"}));
}

}  // namespace
}  // namespace chatglot::platform
