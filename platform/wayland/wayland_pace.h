#pragma once

// The pace of typing into a native Wayland window. The compositor answers a
// wl_display.sync once it has handled every request before it, so a round
// trip after each chunk says our keys went out to the focused client; the
// client itself confirms nothing, so the chunks are also spaced a frame
// apart at 30 frames a second: a game reading 32 input events a frame takes
// two at most even when a frame comes a whole frame late (a busy machine).
// 16.7 ms lost characters in 9 of 64 messages there, 25 ms in some runs.

#include <chrono>
#include <functional>

#include "platform/typing_pace.h"

struct wl_display;

namespace chatglot::platform::wayland {

struct WaylandPacing {
  PaceRule rule;
  // From the start of one chunk to the start of the next, at least.
  std::chrono::microseconds chunkSpacing{33'400};
  // After the focused window was given our keymap, before the first key.
  std::chrono::milliseconds keymapSettle{70};
};

// The measured values (see docs/wayland.md).
WaylandPacing defaultWaylandPacing();

class SyncConfirmation final : public ReceiverConfirmation {
 public:
  // |roundTrip|: flushes every request and waits for the compositor's answer
  // to a sync until the deadline; false when none came (no connection).
  SyncConfirmation(std::function<bool(PaceClock::time_point)> roundTrip, std::chrono::microseconds chunkSpacing);

  bool findReceiver() override;
  // The first chunk starts now (after a wait of the sequence's own).
  void startChunk() { chunkStart_ = PaceClock::now(); }
  bool request() override { return true; }
  bool awaitAnswer(PaceClock::time_point deadline) override;
  bool awaitReadyForMore(PaceClock::time_point deadline) override;
  void pause(PaceClock::time_point until) override;
  // Input arrives without frames of its own: nothing to wait for but time.
  bool doneReading() const override { return false; }

 private:
  std::function<bool(PaceClock::time_point)> roundTrip_;
  std::chrono::microseconds chunkSpacing_;
  PaceClock::time_point chunkStart_{};
};

// Input events a game counts for the select-all chord and its Backspace
// (Ctrl down, the letter down with its text, both up, Backspace down and
// up): reserved at the Ctrl press.
inline constexpr int chordEvents =
    keyPressEvents + textPressEventsOf(1) + 2 * releaseEvents + keyPressEvents + releaseEvents;

// Sleeps until |until|, giving up when a stop is requested.
void sleepUntil(PaceClock::time_point until);

// Flushes every request on |display| and waits until |deadline| for the
// compositor's answer to a wl_display.sync; false when none came (the
// connection broke, or the deadline passed). Throws when a stop is requested.
bool syncRoundTrip(wl_display* display, PaceClock::time_point deadline);

}  // namespace chatglot::platform::wayland
