#pragma once

// The receiver of SendInput's keys: the thread of the foreground window.

#include <windows.h>

#include "platform/typing_pace.h"

namespace chatglot::platform::win32 {

// A message sent to a window of another thread is handled only when that
// thread reads its queue again, so the answer to WM_NULL says the receiver
// has started reading: a game, the reading loop of a frame, which takes in
// what arrives while it runs. The answer does not say the keys were taken
// (sent messages are handled before input), so the next chunk waits about a
// frame after it: a game then gets one chunk a frame, more only when its
// loop runs longer than that.
class ForegroundReceiver final : public ReceiverConfirmation {
 public:
  bool findReceiver() override;
  bool request() override { return window_ != nullptr; }
  bool awaitAnswer(PaceClock::time_point deadline) override;
  void pause(PaceClock::time_point until) override;

  // Called before every SendInput: the first one of a chunk waits until
  // chunkSpacing has passed since the answer for the chunk before.
  void beforeSending();

 private:
  HWND window_ = nullptr;
  PaceClock::time_point answered_{};
  bool chunkOpen_ = false;
};

// Just under a frame at 30 frames a second, so that a chunk is there when
// the next frame's reading starts, and chunks of 8 messages (a chord, 10,
// gets a chunk of its own): a game that takes 32 a frame loses none while
// its reading loop runs for less than three times the spacing. Under wine on
// a loaded machine a loop that read 40 messages was seen to take up to
// 130 ms, one that read 15 up to 116 ms; with chunks of 10 one message in
// about 200 was still lost.
inline constexpr std::chrono::milliseconds chunkSpacing{30};
inline constexpr int chunkEvents = 8;

// The rule of the Windows synthesiser: the common chunk size and answer
// timeout; the spacing of chunks, also where no answer comes, is the
// receiver's.
PaceRule paceRule();

}  // namespace chatglot::platform::win32
