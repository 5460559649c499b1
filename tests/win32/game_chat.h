#pragma once

// A game's chat line for the win32 tests, as game engines read input: its
// own window, whose thread reads messages once per frame (PeekMessage until
// the queue is empty), works, and sleeps until the next frame. By default 30
// frames a second, no work, and at most 32 keyboard messages kept a frame
// (WM_KEYDOWN, WM_CHAR, WM_KEYUP...), the rest of that frame's dropped; a
// frame-loop game takes every message of a frame. Text comes from WM_CHAR;
// Ctrl+A selects the whole line, Backspace erases the selection or the last
// character. A chat line built to stall stops its read for a while after
// every few keyboard messages of a frame, as a read put off the processor
// on a loaded machine does.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace chatglot::test {

struct GameReading {
  int framesPerSecond = 30;
  // Keyboard messages kept a frame (0: all).
  int inputPerFrame = 32;
  // Spent after each frame's read, before the sleep.
  std::chrono::milliseconds work{0};
  // Keyboard messages of a frame between two stalls (0: none).
  int stallEvery = 0;
};

class GameChat {
 public:
  static constexpr std::chrono::milliseconds stall{12};

  explicit GameChat(GameReading reading = {});
  explicit GameChat(int stallEvery) : GameChat(GameReading{.stallEvery = stallEvery}) {}
  // A game with a frame loop at |framesPerSecond|: every message of a frame
  // taken, 4 ms of work.
  static GameReading frameLoop(int framesPerSecond) {
    return {.framesPerSecond = framesPerSecond, .inputPerFrame = 0, .work = std::chrono::milliseconds(4)};
  }
  ~GameChat();
  GameChat(const GameChat&) = delete;
  GameChat& operator=(const GameChat&) = delete;

  bool exists() const { return window_ != nullptr; }
  const GameReading& reading() const { return reading_; }
  std::wstring text() const;
  // Keyboard messages dropped so far.
  int dropped() const { return dropped_.load(); }
  // Frames read so far.
  long frames() const { return frames_.load(); }
  // Empties the line.
  void clear();
  // When the text last changed.
  std::chrono::steady_clock::time_point changedAt() const;

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void run(std::promise<void>& ready);
  void handle(UINT message, WPARAM wParam);

  const GameReading reading_;
  std::thread thread_;
  HWND window_ = nullptr;
  std::atomic<bool> quit_{false};
  std::atomic<int> dropped_{0};
  std::atomic<long> frames_{0};
  mutable std::mutex mutex_;
  std::wstring text_;
  bool selected_ = false;
  std::chrono::steady_clock::time_point changed_{};
};

}  // namespace chatglot::test
