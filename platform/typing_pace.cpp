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
  if (confirming_ && unconfirmed_) answered();
  if (confirming_) inChunk_ = 0;
}

int TypingPace::chunkLimit() const {
  return confirming_ && receiver_.doneReading() ? std::max(rule_.chunkEvents, rule_.chunkEventsWhenDoneReading)
                                                : rule_.chunkEvents;
}

bool TypingPace::answered() {
  if (receiver_.request() && receiver_.awaitAnswer(receiver_.now() + rule_.answerTimeout)) {
    unconfirmed_ = false;
    return true;
  }
  confirming_ = false;
  return false;
}

void TypingPace::cut(bool settling) {
  if (confirming_ && unconfirmed_) answered();
  // Without an answer only time tells: a short pause per chunk, and a longer
  // one after the last event before anything its keys depend on changes.
  if (!confirming_)
    receiver_.pause(settling ? lastSent_ + rule_.fallbackSettle : receiver_.now() + rule_.fallbackChunkPause);
  inChunk_ = 0;
}

}  // namespace chatglot::platform
