#include "platform/win32/win32_receiver.h"

#include <algorithm>
#include <cwchar>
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

// The focus of |thread|'s windows when it is a standard edit control.
HWND standardControl(DWORD thread) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(thread, &info) || info.hwndFocus == nullptr) return nullptr;
  wchar_t name[64] = {};
  if (GetClassNameW(info.hwndFocus, name, 64) == 0) return nullptr;
  for (const wchar_t* known : {L"Edit", L"RichEdit20W", L"RichEdit20A", L"RICHEDIT50W", L"RichEdit"})
    if (_wcsicmp(name, known) == 0) return info.hwndFocus;
  return nullptr;
}

}  // namespace

bool ForegroundReceiver::findReceiver() {
  chunkOpen_ = false;
  asleep_ = false;
  slow_ = false;
  gone_ = false;
  if (unpaced_) measured_ = nullptr;  // its pause may have changed: measured again
  unpaced_ = false;
  window_ = GetForegroundWindow();
  control_ = window_ != nullptr ? standardControl(GetWindowThreadProcessId(window_, nullptr)) : nullptr;
  return window_ != nullptr;
}

bool ForegroundReceiver::ask(HWND window, UINT message, PaceClock::time_point deadline, LRESULT& result) {
  using std::chrono::milliseconds;
  for (;;) {
    if (stopRequested()) throwTypingStopped();
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - PaceClock::now());
    if (left <= milliseconds::zero()) return false;
    // Short waits, so that a stop is seen; each one asks again.
    const auto wait = static_cast<UINT>(std::min<milliseconds::rep>(left.count(), 50));
    DWORD_PTR answer = 0;
    SetLastError(0);
    if (SendMessageTimeoutW(window, message, 0, 0, SMTO_ABORTIFHUNG, wait, &answer) != 0) {
      result = static_cast<LRESULT>(answer);
      return true;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_TIMEOUT && error != 0) return false;  // the window is gone
  }
}

bool ForegroundReceiver::awaitReadyForMore(PaceClock::time_point deadline) {
  LRESULT ignored = 0;
  if (!ask(window_, WM_NULL, deadline, ignored)) return false;
  chunkOpen_ = false;
  return true;
}

bool ForegroundReceiver::awaitAnswer(PaceClock::time_point deadline) {
  if (!awaitReadyForMore(deadline)) return false;
  if (control_ == nullptr) return true;
  // The control takes one key between two sent messages: once its length
  // holds over two answers a millisecond apart, its keys are taken.
  LRESULT length = -1, last = -2;
  while (length != last) {
    last = length;
    if (!ask(control_, WM_GETTEXTLENGTH, deadline, length)) return false;
    sleepUntil(PaceClock::now() + std::chrono::milliseconds(1));
  }
  return true;
}

void ForegroundReceiver::pause(PaceClock::time_point until) {
  sleepUntil(until);
  chunkOpen_ = false;
}

bool ForegroundReceiver::answersWithin(std::chrono::milliseconds wait) {
  if (stopRequested()) throwTypingStopped();
  DWORD_PTR ignored = 0;
  SetLastError(0);
  if (SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, static_cast<UINT>(wait.count()), &ignored) != 0)
    return true;
  const DWORD error = GetLastError();
  if (error != ERROR_TIMEOUT && error != 0) gone_ = true;
  return false;
}

bool ForegroundReceiver::measurePause() {
  using std::chrono::milliseconds;
  const DWORD thread = GetWindowThreadProcessId(window_, nullptr);
  if (measured_ == window_ && measuredThread_ == thread) return true;
  // The first answer comes at the game's next read. One sent a millisecond
  // after the last was answered comes at the read after, unless input queued
  // meanwhile kept the game reading (sent at once, it would often be handled
  // in the same PeekMessage as the last): the longest time between two
  // answers of four is the game's time from one read to the next.
  LRESULT ignored = 0;
  if (!ask(window_, WM_NULL, PaceClock::now() + milliseconds(1000), ignored)) return false;
  auto answered = PaceClock::now();
  std::chrono::microseconds longest{0};
  for (int i = 0; i < 3; ++i) {
    sleepUntil(PaceClock::now() + milliseconds(1));
    if (!ask(window_, WM_NULL, PaceClock::now() + milliseconds(1000), ignored)) return false;
    const auto now = PaceClock::now();
    longest = std::max(longest, std::chrono::duration_cast<std::chrono::microseconds>(now - answered));
    answered = now;
  }
  gap_ = longest;
  measured_ = window_;
  measuredThread_ = thread;
  silence_ = std::clamp(std::chrono::duration_cast<milliseconds>(gap_ / 4), milliseconds(1), longestSilence);
  longRead_ = std::min(std::chrono::duration_cast<milliseconds>(gap_) + milliseconds(2), longestRead);
  return true;
}

void ForegroundReceiver::beforeSending() {
  if (chunkOpen_) return;
  chunkOpen_ = true;
  asleep_ = false;
  if (control_ != nullptr || window_ == nullptr || gone_) return;
  if (unpaced_) {
    sleepUntil(PaceClock::now() + unansweredChunkSpacing);
    return;
  }
  if (!measurePause()) {
    slow_ = unpaced_ = true;
    return;
  }
  // The game answered after the last chunk (or the last sequence), so it may
  // be reading it now: sent messages come before input, and a frame's read
  // goes on while input is queued. A thread that reads answers at once. One
  // that leaves a message unanswered for a while is asleep between frames,
  // or was put off the processor in the middle of its read (under load, for
  // 8 ms and more): a chunk sent then joins the read of the last one. So a
  // full chunk waits until the game is seen asleep twice in a row. A game
  // that wakes between the two is starting a frame (the first chunk of a
  // sequence meets it anywhere in its sleep) or resuming a stalled read: the
  // wait starts over. One that does so twice (a read that stalls again, or
  // frames too short to tell), or reads for longer than a frame, gets small
  // chunks for the rest of the sequence, each after one silence; one never
  // silent for a second, the fallback spacing.
  auto readSince = PaceClock::now();
  const auto giveUp = readSince + std::chrono::milliseconds(1000);
  for (int wakes = 0;; ++wakes) {
    bool silent = false;
    while (!silent && PaceClock::now() < giveUp) {
      silent = !answersWithin(silence_);
      if (!silent) {
        if (PaceClock::now() - readSince > longRead_) slow_ = true;
        sleepUntil(PaceClock::now() + std::chrono::milliseconds(1));
      }
    }
    if (!silent || gone_) {
      slow_ = true;
      unpaced_ = !gone_;
      return;
    }
    if (slow_) return;
    if (!answersWithin(silence_)) {
      asleep_ = !gone_;
      return;
    }
    if (wakes > 0) slow_ = true;
    readSince = PaceClock::now();
  }
}

PaceRule paceRule() {
  PaceRule rule = defaultPaceRule();
  rule.chunkEvents = chunkEvents;
  rule.chunkEventsWhenDoneReading = controlChunkEvents;
  rule.chunkEventsWhenReadingSlowly = chunkEventsReadingSlowly;
  // Without answers, about a frame between chunks.
  rule.fallbackChunkPause = unansweredChunkSpacing;
  return rule;
}

}  // namespace chatglot::platform::win32
