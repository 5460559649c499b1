#include "platform/typing_pace.h"

#include <algorithm>

namespace chatglot::platform {

PaceRule defaultPaceRule() {
  PaceRule rule;
  rule.chunkEvents = 16;
  rule.chunkEventsWhenDoneReading = 32;
  rule.answerTimeout = std::chrono::milliseconds(1000);
  rule.fallbackChunkPause = std::chrono::microseconds(2000);
  rule.fallbackSettle = std::chrono::milliseconds(300);
  return rule;
}

TypingPace::TypingPace(ReceiverConfirmation& receiver, const PaceRule& rule) : receiver_(receiver), rule_(rule) {}

void TypingPace::begin() {
  confirming_ = receiver_.findReceiver();
  inChunk_ = 0;
  kept_ = 0;
}

void TypingPace::keepTogether(int events) {
  if (events <= kept_) return;
  if (inChunk_ > 0 && inChunk_ + events > chunkLimit()) cut(false);
  kept_ = events;
}

void TypingPace::sent(int events) {
  inChunk_ += events;
  kept_ = std::max(0, kept_ - events);
  unconfirmed_ = true;
  lastSent_ = receiver_.now();
}

void TypingPace::settle() {
  if (confirming_ && !unconfirmed_) return;
  cut(true);
}

void TypingPace::settleIfConfirming() {
  if (confirming_ && unconfirmed_) answered(true);
  if (confirming_) inChunk_ = 0;
}

int TypingPace::chunkLimit() const {
  if (!confirming_) return rule_.chunkEvents;
  if (receiver_.doneReading())
    return std::max({rule_.chunkEvents, rule_.chunkEventsWhenDoneReading, receiver_.earnedChunkEvents()});
  if (receiver_.readsSlowly() && rule_.chunkEventsWhenReadingSlowly > 0) return rule_.chunkEventsWhenReadingSlowly;
  return rule_.chunkEvents;
}

// |all|: everything sent so far must be answered, not only ready for more.
bool TypingPace::answered(bool all) {
  const auto deadline = receiver_.now() + rule_.answerTimeout;
  if (receiver_.request() && (all ? receiver_.awaitAnswer(deadline) : receiver_.awaitReadyForMore(deadline))) {
    unconfirmed_ = !all && !receiver_.answeredAll();
    return true;
  }
  confirming_ = false;
  return false;
}

void TypingPace::cut(bool settling) {
  // The receiver has the keys, but may work out their characters later: its
  // sign that it has, or else the fallback for the rest of the sequence.
  if (confirming_ && unconfirmed_ && answered(settling) && settling && receiver_.readsKeysAfterAnswering() &&
      !receiver_.awaitTaken(receiver_.now() + rule_.answerTimeout)) {
    confirming_ = false;
    receiver_.pause(receiver_.now() + rule_.fallbackSettle);
  } else if (!confirming_)
    // Without an answer only time tells: a short pause per chunk, and a longer
    // one after the last event before anything its keys depend on changes.
    receiver_.pause(settling ? lastSent_ + rule_.fallbackSettle : receiver_.now() + rule_.fallbackChunkPause);
  inChunk_ = 0;
}

}  // namespace chatglot::platform
