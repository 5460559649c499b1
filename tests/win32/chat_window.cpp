#include "tests/win32/chat_window.h"

#include <richedit.h>

#include <future>

#include "tests/win32/input.h"

namespace chatglot::test {

namespace {

// A thread message: SetFocus works only on the window's own thread.
constexpr UINT activateMessage = WM_APP + 1;

}  // namespace

ChatWindow::ChatWindow() {
  std::promise<void> ready;
  thread_ = std::thread([this, &ready] {
    LoadLibraryW(L"Msftedit.dll");
    top_ = CreateWindowExW(0, L"STATIC", L"game", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 120, nullptr, nullptr,
                           nullptr, nullptr);
    edit_ = CreateWindowExW(0, MSFTEDIT_CLASS, L"", WS_CHILD | WS_VISIBLE, 0, 0, 400, 60, top_, nullptr, nullptr,
                            nullptr);
    threadId_ = GetCurrentThreadId();
    SetForegroundWindow(top_);
    SetFocus(edit_);
    ready.set_value();
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      if (message.hwnd == nullptr && message.message == activateMessage) {
        SetForegroundWindow(top_);
        SetFocus(edit_);
        continue;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    DestroyWindow(top_);
  });
  ready.get_future().wait();
}

ChatWindow::~ChatWindow() {
  PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
  thread_.join();
}

std::wstring ChatWindow::text() const {
  wchar_t buffer[512];
  const auto length = SendMessageW(edit_, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buffer));
  return std::wstring(buffer, static_cast<size_t>(length));
}

void ChatWindow::setText(const std::wstring& text) {
  SendMessageW(edit_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

bool ChatWindow::activate() {
  PostThreadMessageW(threadId_, activateMessage, 0, 0);
  return waitFor([&] { return GetForegroundWindow() == top_; });
}

}  // namespace chatglot::test
