#pragma once

// A game's chat line for the win32 tests: a window whose only child is a
// RichEdit with the focus, on a thread that pumps its messages. Plain EDIT
// controls ignore Ctrl+A under wine.

#include <windows.h>

#include <string>
#include <thread>

namespace chatglot::test {

class ChatWindow {
 public:
  ChatWindow();
  ~ChatWindow();
  ChatWindow(const ChatWindow&) = delete;
  ChatWindow& operator=(const ChatWindow&) = delete;

  // False when no window could be made (no display).
  bool exists() const { return edit_ != nullptr; }
  std::wstring text() const;
  void setText(const std::wstring& text);
  // Brings the window to the foreground with the focus in its chat line;
  // false when it did not get there.
  bool activate();
  HWND window() const { return top_; }

 private:
  std::thread thread_;
  HWND top_ = nullptr, edit_ = nullptr;
  DWORD threadId_ = 0;
};

}  // namespace chatglot::test
