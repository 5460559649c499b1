#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/backends.h"
#include "platform/failure.h"
#include "platform/key_repeat.h"
#include "platform/stop_signal.h"
#include "platform/win32/win32_key_text.h"
#include "platform/win32/win32_shared.h"

namespace chatglot::platform {

namespace {

// The scan code Windows gives the left Ctrl it sends before AltGr.
constexpr DWORD altGrCtrlScanCode = 0x21d;

class Win32Listener;
Win32Listener* active = nullptr;  // the hook procedure has no context argument

// Two threads: the hook's, which only pumps messages and queues presses with
// their key text (Windows drops a hook that keeps it waiting), and the
// listener's, which hands them to the callback one at a time.
class Win32Listener final : public KeyListener {
 public:
  ~Win32Listener() override { stop(); }

  void start(PressHandler onPress, ReleaseHandler onRelease) override {
    if (worker_.joinable() || ended_) return;
    onPress_ = std::move(onPress);
    onRelease_ = std::move(onRelease);
    std::promise<DWORD> installed;
    auto hooked = installed.get_future();
    hookThread_ = std::thread([this, &installed] { pump(installed); });
    if (const DWORD error = hooked.get(); error != 0) {
      hookThread_.join();
      throw Failure("Windows refused chatglot's keyboard hook (error " + std::to_string(error) +
                    "); start chatglot again, or as administrator if the game runs so.");
    }
    worker_ = std::thread([this] { deliver(); });
  }

  void wait() override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ended_ || !worker_.joinable(); });
    if (failure_) std::rethrow_exception(failure_);
  }

  void stop() noexcept override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (hookThreadId_ != 0) PostThreadMessageW(hookThreadId_, WM_QUIT, 0, 0);
    const auto self = std::this_thread::get_id();
    if (hookThread_.joinable() && hookThread_.get_id() != self) hookThread_.join();
    if (worker_.joinable() && worker_.get_id() != self) worker_.join();
  }

 private:
  void pump(std::promise<DWORD>& installed) {
    MSG message;
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // makes this thread's queue
    hookThreadId_ = GetCurrentThreadId();
    capsLock_ = (GetKeyState(VK_CAPITAL) & 1) != 0;
    active = this;
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, &Win32Listener::onKey, GetModuleHandleW(nullptr), 0);
    if (hook == nullptr) {
      active = nullptr;
      installed.set_value(GetLastError() != 0 ? GetLastError() : 1);
      return;
    }
    installed.set_value(0);
    // The stop event (Ctrl+C) wakes the loop as a message would.
    HANDLE stop = win32::stopEvent();
    for (;;) {
      const DWORD woke = MsgWaitForMultipleObjects(1, &stop, FALSE, INFINITE, QS_ALLINPUT);
      if (woke == WAIT_OBJECT_0) {
        end(nullptr);
        break;
      }
      bool quit = false;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) quit = true;
        DispatchMessageW(&message);
      }
      if (quit) break;
    }
    UnhookWindowsHookEx(hook);
    active = nullptr;
  }

  static LRESULT CALLBACK onKey(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION && active != nullptr) {
      const auto& key = *reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
      if (wParam == WM_KEYDOWN || wParam == WM_SYSKEYDOWN) active->pressed(key);
      if (wParam == WM_KEYUP || wParam == WM_SYSKEYUP) active->released(key);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
  }

  // Runs in the hook: the key text is read here, with the modifiers and the
  // layout of this moment; everything else waits for the listener's thread.
  void pressed(const KBDLLHOOKSTRUCT& key) {
    if (key.dwExtraInfo == win32::ownKeystrokeTag) {
      dead_.pending.clear();  // the erase's keys end a dead key in the focused program
      return;
    }
    if (key.vkCode == VK_CAPITAL && !down_[VK_CAPITAL]) capsLock_ = !capsLock_;
    if (key.vkCode == VK_LCONTROL && key.scanCode == altGrCtrlScanCode) return;  // AltGr's own Ctrl
    if (key.vkCode == VK_PACKET) return;  // typed text from another program, no key
    win32::KeyPress press{key.vkCode, key.scanCode, (key.flags & LLKHF_EXTENDED) != 0};
    auto& keys = press.keys;
    for (int vk : {VK_SHIFT, VK_LSHIFT, VK_RSHIFT, VK_CONTROL, VK_LCONTROL, VK_RCONTROL, VK_MENU, VK_LMENU, VK_RMENU})
      if ((GetAsyncKeyState(vk) & 0x8000) != 0) keys[static_cast<size_t>(vk)] = 0x80;
    // An auto-repeated key is still down: it must not count as its own modifier.
    keys[key.vkCode & 0xff] = 0;
    if (capsLock_) keys[VK_CAPITAL] = 1;
    // Dead keys compose as the focused window's layout has them.
    win32::SystemLayout layout(GetKeyboardLayout(GetWindowThreadProcessId(GetForegroundWindow(), nullptr)));
    auto texts = win32::keyTexts(press, layout, dead_);
    const bool repeat = std::exchange(down_[key.vkCode & 0xff], true);
    if (repeat && !repeatChangesText(texts.back())) return;
    pressText_[key.vkCode & 0xff] = texts.back();
    {
      std::lock_guard lock(mutex_);
      for (auto& text : texts) queue_.push_back({true, std::move(text)});
    }
    changed_.notify_all();
  }

  // The release of a reported press, with that press's text, for a starting
  // key that is tapped. AltGr's own Ctrl was never reported, so its release
  // is not either and a tap of AltGr stays a tap.
  void released(const KBDLLHOOKSTRUCT& key) {
    if (key.vkCode == VK_LCONTROL && key.scanCode == altGrCtrlScanCode) return;
    down_[key.vkCode & 0xff] = false;
    std::string text = std::exchange(pressText_[key.vkCode & 0xff], {});
    if (key.dwExtraInfo == win32::ownKeystrokeTag || text.empty()) return;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back({false, std::move(text)});
    }
    changed_.notify_all();
  }

  void deliver() {
    try {
      for (;;) {
        Event event;
        {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [this] { return stopping_ || ended_ || !queue_.empty(); });
          if (stopping_ || ended_) break;
          event = std::move(queue_.front());
          queue_.pop_front();
        }
        if (stopRequested()) break;
        if (event.press)
          onPress_(event.text);
        else if (onRelease_)
          onRelease_(event.text);
      }
    } catch (const std::exception&) {
      end(std::make_exception_ptr(Failure("the keyboard listener stopped after an internal error; start chatglot again.")));
      return;
    }
    end(nullptr);
  }

  void end(std::exception_ptr failure) {
    {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = failure;
      ended_ = true;
    }
    changed_.notify_all();
  }

  struct Event {
    bool press = true;
    std::string text;
  };

  PressHandler onPress_;
  ReleaseHandler onRelease_;
  std::thread hookThread_, worker_;
  std::atomic<DWORD> hookThreadId_{0};
  // Only touched in the hook.
  bool capsLock_ = false;
  std::array<bool, 256> down_{};
  std::array<std::string, 256> pressText_;  // of each key down whose press was queued
  win32::DeadKeys dead_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Event> queue_;
  bool stopping_ = false;
  bool ended_ = false;
  std::exception_ptr failure_;
};

}  // namespace

std::unique_ptr<KeyListener> newKeyListener() { return std::make_unique<Win32Listener>(); }

}  // namespace chatglot::platform
