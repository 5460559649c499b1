#include "platform/wayland/wayland_pace.h"

#include <algorithm>
#include <thread>

#include "platform/stop_signal.h"
#include "platform/typed_character.h"

namespace chatglot::platform::wayland {

WaylandPacing defaultWaylandPacing() {
  WaylandPacing pacing;
  pacing.rule = defaultPaceRule();
  // No answer (the connection broke): the spacing alone.
  pacing.rule.fallbackChunkPause = pacing.chunkSpacing;
  pacing.rule.fallbackSettle = std::chrono::milliseconds(50);
  return pacing;
}

SyncConfirmation::SyncConfirmation(std::function<bool(PaceClock::time_point)> roundTrip,
                                   std::chrono::microseconds chunkSpacing)
    : roundTrip_(std::move(roundTrip)), chunkSpacing_(chunkSpacing) {}

bool SyncConfirmation::findReceiver() {
  chunkStart_ = PaceClock::now();
  return true;
}

bool SyncConfirmation::awaitAnswer(PaceClock::time_point deadline) { return roundTrip_(deadline); }

bool SyncConfirmation::awaitReadyForMore(PaceClock::time_point deadline) {
  if (!awaitAnswer(deadline)) return false;
  sleepUntil(chunkStart_ + chunkSpacing_);
  chunkStart_ = PaceClock::now();
  return true;
}

void SyncConfirmation::pause(PaceClock::time_point until) {
  sleepUntil(until);
  chunkStart_ = PaceClock::now();
}

void sleepUntil(PaceClock::time_point until) {
  for (;;) {
    if (stopRequested()) throwTypingStopped();
    const auto now = PaceClock::now();
    if (now >= until) return;
    std::this_thread::sleep_for(std::min<PaceClock::duration>(until - now, std::chrono::milliseconds(5)));
  }
}

}  // namespace chatglot::platform::wayland
