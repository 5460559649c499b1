#include "platform/win32/win32_receiver.h"

#include <algorithm>
#include <thread>

#include "platform/stop_signal.h"
#include "platform/typed_character.h"

namespace chatglot::platform::win32 {

namespace {

// Waits until |until| in short steps, giving up when a stop is requested.
void sleepUntil(PaceClock::time_point until) {
  for (;;) {
    if (stopRequested()) throwTypingStopped();
    const auto now = PaceClock::now();
    if (now >= until) return;
    std::this_thread::sleep_for(std::min<PaceClock::duration>(until - now, std::chrono::milliseconds(10)));
  }
}

}  // namespace

bool ForegroundReceiver::findReceiver() {
  chunkOpen_ = false;
  window_ = GetForegroundWindow();
  return window_ != nullptr;
}

bool ForegroundReceiver::awaitAnswer(PaceClock::time_point deadline) {
  using std::chrono::milliseconds;
  for (;;) {
    if (stopRequested()) throwTypingStopped();
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - PaceClock::now());
    if (left <= milliseconds::zero()) return false;
    // Short waits, so that a stop is seen; each one asks again.
    const auto wait = static_cast<UINT>(std::min<milliseconds::rep>(left.count(), 50));
    DWORD_PTR result = 0;
    SetLastError(0);
    if (SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, wait, &result) != 0) break;
    const DWORD error = GetLastError();
    if (error != ERROR_TIMEOUT && error != 0) return false;  // the window is gone
  }
  answered_ = PaceClock::now();
  chunkOpen_ = false;
  return true;
}

void ForegroundReceiver::pause(PaceClock::time_point until) {
  sleepUntil(until);
  answered_ = PaceClock::now();
  chunkOpen_ = false;
}

void ForegroundReceiver::beforeSending() {
  if (chunkOpen_) return;
  sleepUntil(answered_ + chunkSpacing);
  chunkOpen_ = true;
}

PaceRule paceRule() {
  PaceRule rule = defaultPaceRule();
  rule.chunkEvents = chunkEvents;
  rule.fallbackChunkPause = std::chrono::microseconds(0);  // the spacing is kept at each chunk's start
  return rule;
}

}  // namespace chatglot::platform::win32
