#include "platform/wayland/wayland_pace.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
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

namespace {

void syncDone(void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }

constexpr wl_callback_listener syncListener{syncDone};

}  // namespace

bool syncRoundTrip(wl_display* display, PaceClock::time_point deadline) {
  bool done = false;
  wl_callback* callback = wl_display_sync(display);
  if (callback == nullptr) return false;
  wl_callback_add_listener(callback, &syncListener, &done);
  bool ok = true;
  while (!done) {
    if (stopRequested()) {
      wl_callback_destroy(callback);
      throwTypingStopped();
    }
    while (wl_display_prepare_read(display) != 0)
      if (wl_display_dispatch_pending(display) < 0) break;
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      ok = false;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - PaceClock::now()).count();
    pollfd fd{wl_display_get_fd(display), POLLIN, 0};
    if (left <= 0 || poll(&fd, 1, static_cast<int>(std::min<long long>(left, 20))) < 0) {
      wl_display_cancel_read(display);
      if (left <= 0) {
        ok = false;
        break;
      }
      continue;
    }
    if ((fd.revents & POLLIN) != 0) {
      if (wl_display_read_events(display) < 0) {
        ok = false;
        break;
      }
    } else {
      wl_display_cancel_read(display);
    }
    if (wl_display_dispatch_pending(display) < 0) {
      ok = false;
      break;
    }
  }
  wl_callback_destroy(callback);
  return ok && done;
}

}  // namespace chatglot::platform::wayland
