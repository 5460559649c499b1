#pragma once

// The receiver of SendInput's keys: the thread of the foreground window.

#include <windows.h>

#include "platform/typing_pace.h"

namespace chatglot::platform::win32 {

// A message sent to a window of another thread is handled only when that
// thread reads its queue again, before any input, so the answer to WM_NULL
// says the receiver is reading, not that it took the keys. Windows tells no
// other process when a thread has taken posted input (its queue's state is
// its own; wine's EDIT raises no WinEvent, and gives no other thread's CPU
// time finer than 10 ms), so the pace rests on what the receiver is:
// - a standard control with the focus (EDIT, RichEdit) takes every key as it
//   comes: chunks of a whole frame and more, each sent once WM_NULL is
//   answered; at a sequence's end, typed means its text length stopped
//   changing (it handles one key between two sent messages);
// - anything else is taken to be a game that reads its queue once a frame
//   and keeps a fixed number of messages: chunks of half a frame's; after the
//   answer for one, WM_NULL is sent until one is left unanswered for a while
//   twice in a row (the thread went to sleep after reading; once may be a
//   read put off the processor), and the next chunk waits for the next
//   frame, read whole in it. How long "a while" is follows the game's own
//   frame (from one read to the next), measured when its window is first
//   typed into: a game at 240 frames a second is never silent for 8 ms.
class ForegroundReceiver final : public ReceiverConfirmation {
 public:
  bool findReceiver() override;
  bool request() override { return window_ != nullptr; }
  bool awaitAnswer(PaceClock::time_point deadline) override;
  bool awaitReadyForMore(PaceClock::time_point deadline) override;
  void pause(PaceClock::time_point until) override;
  bool doneReading() const override { return control_ != nullptr; }
  // A game gets a full chunk only once seen asleep twice in a row.
  bool readsSlowly() const override { return slow_ || !asleep_; }

  // Called before every SendInput: the first one of a chunk for a game waits
  // until the game has gone to sleep after reading what came before.
  void beforeSending();

 private:
  // WM_NULL, or |message| to the control, answered before |deadline|.
  bool ask(HWND window, UINT message, PaceClock::time_point deadline, LRESULT& result);
  // WM_NULL answered within |wait|; false when not (and gone_ when the
  // window is gone).
  bool answersWithin(std::chrono::milliseconds wait);
  // Measures the frame of a window not measured yet; false when it never
  // answered.
  bool measurePause();

  HWND window_ = nullptr;
  HWND control_ = nullptr;  // the standard control with the focus, if any
  bool chunkOpen_ = false;
  bool asleep_ = false;  // seen asleep twice before the current chunk
  bool slow_ = false;    // seen stalling or reading long in this sequence
  bool gone_ = false;
  bool unpaced_ = false;  // never silent for a second: the fallback spacing
  HWND measured_ = nullptr;  // the window gap_ is of, and its thread
  DWORD measuredThread_ = 0;
  std::chrono::microseconds gap_{0};  // the game's frame
  std::chrono::milliseconds silence_{8};
  std::chrono::milliseconds longRead_{34};
};

// A chunk of 16 messages (a chord, 10, is never cut) leaves room for two in
// a frame of 32; a game not seen asleep twice, seen waking between the two,
// or still reading a frame's time after the last chunk gets chunks of 8
// (under wine on a loaded machine a frame's read of 15 messages was seen to
// take 116 ms, stalling more than once).
inline constexpr int chunkEvents = 16;
inline constexpr int chunkEventsReadingSlowly = 8;
inline constexpr std::chrono::milliseconds longestRead{34};
inline constexpr std::chrono::milliseconds unansweredChunkSpacing{30};
// Messages in a chunk to a standard control: about 32 characters.
inline constexpr int controlChunkEvents = 96;
// A thread that leaves a message unanswered for a quarter of its frame (at
// most 8 ms, at least 1) is not reading its queue.
inline constexpr std::chrono::milliseconds longestSilence{8};

// The rule of the Windows synthesiser.
PaceRule paceRule();

}  // namespace chatglot::platform::win32
