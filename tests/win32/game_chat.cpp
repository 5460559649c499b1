#include "tests/win32/game_chat.h"

#include <algorithm>
#include <chrono>

namespace chatglot::test {

namespace {

constexpr wchar_t className[] = L"chatglot_test_game";

bool isKeyboardMessage(UINT message) { return message >= WM_KEYFIRST && message <= WM_KEYLAST; }

}  // namespace

GameChat::GameChat(GameReading reading) : reading_(reading) {
  std::promise<void> ready;
  thread_ = std::thread([this, &ready] { run(ready); });
  ready.get_future().wait();
}

GameChat::~GameChat() {
  quit_ = true;
  thread_.join();
}

std::wstring GameChat::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

void GameChat::clear() {
  std::lock_guard lock(mutex_);
  text_.clear();
  selected_ = false;
}

std::chrono::steady_clock::time_point GameChat::changedAt() const {
  std::lock_guard lock(mutex_);
  return changed_;
}

LRESULT CALLBACK GameChat::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (auto* self = reinterpret_cast<GameChat*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
    if (message == WM_KEYDOWN || message == WM_CHAR) self->handle(message, wParam);
  return DefWindowProcW(window, message, wParam, lParam);
}

void GameChat::handle(UINT message, WPARAM wParam) {
  std::lock_guard lock(mutex_);
  if (message == WM_KEYDOWN) {
    if (wParam == 'A' && GetKeyState(VK_CONTROL) < 0) selected_ = true;
    if (wParam == VK_BACK) {
      if (selected_) text_.clear();
      else if (!text_.empty()) text_.pop_back();
      if (!text_.empty() && IS_HIGH_SURROGATE(text_.back())) text_.pop_back();
      selected_ = false;
      changed_ = std::chrono::steady_clock::now();
    }
    return;
  }
  const auto unit = static_cast<wchar_t>(wParam);
  if (unit < 0x20 || unit == 0x7f) return;  // Ctrl+A, Backspace, Enter as characters
  if (selected_) text_.clear();
  selected_ = false;
  text_ += unit;
  changed_ = std::chrono::steady_clock::now();
}

void GameChat::run(std::promise<void>& ready) {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = &GameChat::procedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = className;
  RegisterClassW(&windowClass);
  window_ = CreateWindowExW(0, className, L"game", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 120, nullptr, nullptr,
                            windowClass.hInstance, nullptr);
  if (window_ != nullptr) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetForegroundWindow(window_);
    SetFocus(window_);
  }
  ready.set_value();
  using Clock = std::chrono::steady_clock;
  const auto frame = std::chrono::microseconds(1000000 / reading_.framesPerSecond);
  // Spinning, not sleeping: a sleep on a loaded machine overshoots by more
  // than the pace can tell from the game's sleep between frames.
  auto spin = [](std::chrono::milliseconds length) {
    for (const auto until = Clock::now() + length; Clock::now() < until;) {
    }
  };
  auto next = Clock::now();
  while (!quit_ && window_ != nullptr) {
    int taken = 0;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (isKeyboardMessage(message.message) && ++taken > reading_.inputPerFrame && reading_.inputPerFrame > 0) {
        ++dropped_;
        continue;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
      if (reading_.stallEvery > 0 && isKeyboardMessage(message.message) && taken % reading_.stallEvery == 0)
        spin(stall);
    }
    if (reading_.work > std::chrono::milliseconds::zero()) spin(reading_.work);
    ++frames_;
    // A late frame is not made up for: the next one comes a frame later.
    next = std::max(next + frame, Clock::now());
    std::this_thread::sleep_until(next);
  }
  if (window_ != nullptr) DestroyWindow(window_);
  UnregisterClassW(className, GetModuleHandleW(nullptr));
}

}  // namespace chatglot::test
