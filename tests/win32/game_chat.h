#pragma once

// A game's chat line for the win32 tests, as game engines read input: its
// own window, whose thread reads messages once per frame at 30 frames a
// second, takes at most 32 keyboard messages a frame (WM_KEYDOWN, WM_CHAR,
// WM_KEYUP...) and drops the rest of that frame's. Text comes from WM_CHAR;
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

class GameChat {
 public:
  static constexpr int framesPerSecond = 30;
  static constexpr int inputPerFrame = 32;

  static constexpr std::chrono::milliseconds stall{12};

  // |stallEvery|: keyboard messages of a frame between two stalls (0: none).
  explicit GameChat(int stallEvery = 0);
  ~GameChat();
  GameChat(const GameChat&) = delete;
  GameChat& operator=(const GameChat&) = delete;

  bool exists() const { return window_ != nullptr; }
  std::wstring text() const;
  // Keyboard messages dropped so far.
  int dropped() const { return dropped_.load(); }
  // Empties the line.
  void clear();
  // When the text last changed.
  std::chrono::steady_clock::time_point changedAt() const;

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void run(std::promise<void>& ready);
  void handle(UINT message, WPARAM wParam);

  const int stallEvery_;
  std::thread thread_;
  HWND window_ = nullptr;
  std::atomic<bool> quit_{false};
  std::atomic<int> dropped_{0};
  mutable std::mutex mutex_;
  std::wstring text_;
  bool selected_ = false;
  std::chrono::steady_clock::time_point changed_{};
};

}  // namespace chatglot::test
