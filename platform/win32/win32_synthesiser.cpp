#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utf8.h>
#include <vector>

#include "platform/backends.h"
#include "platform/failure.h"
#include "platform/stop_signal.h"
#include "platform/typed_character.h"
#include "platform/typing_pace.h"
#include "platform/win32/win32_receiver.h"
#include "platform/win32/win32_shared.h"
#include "platform/win32/win32_synthesiser.h"

namespace chatglot::platform {

namespace {

win32::SendInputFunction sendInput = SendInput;

using Clock = std::chrono::steady_clock;

INPUT keyInput(WORD virtualKey, WORD scanCode, DWORD flags) {
  INPUT input = {};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = virtualKey;
  input.ki.wScan = scanCode;
  input.ki.dwFlags = flags;
  input.ki.dwExtraInfo = win32::ownKeystrokeTag;
  return input;
}

// A key by virtual key, with the scan code of the current layout: many games
// read only the scan code.
struct Key {
  WORD virtualKey;
  WORD scanCode;
  bool extended;
};

Key keyOf(WORD virtualKey, HKL layout) {
  const UINT scan = MapVirtualKeyExW(virtualKey, MAPVK_VK_TO_VSC_EX, layout);
  const bool extended = (scan & 0xff00) == 0xe000 || virtualKey == VK_LWIN || virtualKey == VK_RWIN;
  return {virtualKey, static_cast<WORD>(scan & 0xff), extended};
}

// The messages a receiver gets for a chord at most: Ctrl, Shift and the
// letter down (the letter with its WM_CHAR), all three up, Backspace down
// (with its WM_CHAR) and up. Reserved at the Ctrl press so that no chunk
// boundary falls inside it.
constexpr int chordEvents = 2 * keyPressEvents + 2 * textPressEvents + 4 * releaseEvents;
// A character outside the BMP: both halves, each down (WM_KEYDOWN, WM_CHAR) and up.
constexpr int surrogatePairEvents = 2 * (textPressEvents + releaseEvents);

class Win32Synthesiser final : public KeystrokeSynthesiser {
 public:
  Win32Synthesiser() : pace_(receiver_, win32::paceRule()) {}

  void rememberTheFocusedWindow() override { chatWindow_ = GetForegroundWindow(); }

  void beginSequence(std::string_view) override {
    try {
      checkStop();
      waitForReleasedKeys();
      keepToTheChatWindow();
    } catch (...) {
      chatWindow_.reset();
      throw;
    }
    layout_ = GetKeyboardLayout(GetWindowThreadProcessId(GetForegroundWindow(), nullptr));
    pace_.begin();
  }

  void endSequence() noexcept override {
    try {
      std::vector<INPUT> ups;
      for (const auto& [codePoint, unit] : pressedUnicode_) ups.push_back(unicode(unit, true));
      for (auto it = held_.rbegin(); it != held_.rend(); ++it) ups.push_back(up(*it));
      held_.clear();
      pressedUnicode_.clear();
      pressed_.clear();
      pressedNamed_.clear();
      chordKeys_ = 0;
      chatWindow_.reset();
      sentAny_ = false;
      if (!ups.empty()) sendInput(static_cast<UINT>(ups.size()), ups.data(), sizeof(INPUT));
      pace_.sent(static_cast<int>(ups.size()) * releaseEvents);
      // Typed means taken by the receiver; a stop cuts the wait short.
      pace_.settleIfConfirming();
    } catch (...) {
    }
  }

  // SendInput tells at once when Windows blocked the keys.
  void confirmTyped() override {}

  void press(NamedKey key) override {
    checkStop();
    const WORD virtualKey = key == NamedKey::ctrl ? VK_LCONTROL : key == NamedKey::cmd ? VK_LWIN : VK_BACK;
    const Key k = keyOf(virtualKey, layout_);
    const bool backspace = key == NamedKey::backspace;
    pace_.keepTogether(backspace ? textPressEvents + releaseEvents : chordEvents);
    send({down(k)});
    pace_.sent(backspace ? textPressEvents : keyPressEvents);
    held_.push_back(k);
    pressedNamed_[key] = k;
    if (key != NamedKey::backspace) ++chordKeys_;
  }

  void release(NamedKey key) override {
    auto found = pressedNamed_.find(key);
    if (found == pressedNamed_.end()) return;
    const Key k = found->second;
    // Forgotten only once released: otherwise endSequence releases it.
    send({up(k)});
    pressedNamed_.erase(found);
    forget(k);
    if (key != NamedKey::backspace && chordKeys_ > 0) --chordKeys_;
    pace_.sent(releaseEvents);
  }

  void press(std::string_view character) override {
    const auto codePoint = singleCodePoint(character);
    if (!codePoint) return;
    if (chordKeys_ > 0) {
      pressChordKey(*codePoint);
      return;
    }
    const auto typed = typedCodePoint(*codePoint);
    if (!typed) return;
    checkStop();
    std::u16string units;
    if (*typed < 0x10000) {
      units.push_back(static_cast<char16_t>(*typed));
    } else {
      units.push_back(static_cast<char16_t>(0xd800 + ((*typed - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xdc00 + ((*typed - 0x10000) & 0x3ff)));
    }
    if (units.size() == 1) {
      pace_.keepTogether(textPressEvents + releaseEvents);
      send({unicode(units[0], false)});
      pace_.sent(textPressEvents);
      pressedUnicode_[*codePoint] = units[0];
      return;
    }
    // Outside the BMP: both halves, each with its key-up, in one go, so no
    // other input can fall between them.
    pace_.keepTogether(surrogatePairEvents);
    send({unicode(units[0], false), unicode(units[0], true), unicode(units[1], false), unicode(units[1], true)});
    pace_.sent(surrogatePairEvents);
  }

  void release(std::string_view character) override {
    const auto codePoint = singleCodePoint(character);
    if (!codePoint) return;
    if (auto found = pressed_.find(*codePoint); found != pressed_.end()) {
      std::vector<INPUT> ups;
      for (auto it = found->second.rbegin(); it != found->second.rend(); ++it) ups.push_back(up(*it));
      send(ups);
      for (const Key& k : found->second) forget(k);
      pressed_.erase(found);
      pace_.sent(static_cast<int>(ups.size()) * releaseEvents);
      return;
    }
    if (auto found = pressedUnicode_.find(*codePoint); found != pressedUnicode_.end()) {
      send({unicode(found->second, true)});
      pressedUnicode_.erase(found);
      pace_.sent(releaseEvents);
    }
  }

 private:
  // The key of a chord (the "a" of ctrl+a) is a real key of the layout, with
  // Shift when the chord writes it in capitals: shortcuts read virtual keys.
  void pressChordKey(char32_t codePoint) {
    checkStop();
    std::vector<Key> keys;
    if (codePoint <= 0xffff) {
      const SHORT found = VkKeyScanExW(static_cast<WCHAR>(codePoint), layout_);
      if (found != -1) {
        if ((found & 0x100) != 0) keys.push_back(keyOf(VK_LSHIFT, layout_));
        keys.push_back(keyOf(static_cast<WORD>(found & 0xff), layout_));
      } else if (codePoint < 0x80 && std::isalnum(static_cast<int>(codePoint))) {
        keys.push_back(keyOf(static_cast<WORD>(std::toupper(static_cast<int>(codePoint))), layout_));
      }
    }
    if (keys.empty())
      throw Failure("the keyboard layout has no key for the letter of the select-all chord; restart chatglot and "
                    "choose a chord such as ctrl+a.");
    std::vector<INPUT> downs;
    for (const Key& k : keys) {
      downs.push_back(down(k));
      held_.push_back(k);
    }
    pressed_[codePoint] = keys;
    send(downs);
    // The letter comes with its control character (Ctrl+A: 0x01).
    pace_.sent(static_cast<int>(keys.size() - 1) * keyPressEvents + textPressEvents);
  }

  static INPUT down(const Key& k) {
    return keyInput(k.virtualKey, k.scanCode, k.extended ? KEYEVENTF_EXTENDEDKEY : 0);
  }
  static INPUT up(const Key& k) {
    return keyInput(k.virtualKey, k.scanCode, KEYEVENTF_KEYUP | (k.extended ? KEYEVENTF_EXTENDEDKEY : 0));
  }
  static INPUT unicode(char16_t unit, bool keyUp) {
    return keyInput(0, static_cast<WORD>(unit), KEYEVENTF_UNICODE | (keyUp ? KEYEVENTF_KEYUP : 0));
  }

  void forget(const Key& k) {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it)
      if (it->virtualKey == k.virtualKey) {
        held_.erase(std::next(it).base());
        return;
      }
  }

  static void checkStop() {
    if (stopRequested()) throwTypingStopped();
  }

  // Presses go only into the chat window while it has the focus; a release
  // always goes, or the key would stay down.
  void send(std::vector<INPUT> inputs) {
    if (inputs.empty()) return;
    receiver_.beforeSending();
    if (std::any_of(inputs.begin(), inputs.end(), [](const INPUT& i) { return (i.ki.dwFlags & KEYEVENTF_KEYUP) == 0; }))
      keepToTheChatWindow();
    const UINT sent = sendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    if (sent > 0) sentAny_ = true;
    if (sent != inputs.size())
      throw Failure("Windows blocked chatglot's key presses, most likely because the game runs as administrator; "
                    "start chatglot as administrator too.");
  }

  void keepToTheChatWindow() const {
    if (chatWindow_ && GetForegroundWindow() != *chatWindow_) throwChatWindowLostFocus(sentAny_);
  }

  // The user's keys, the starting key among them, must be up before the
  // chord, or the game would see Ctrl+Alt+A; one still held after a second
  // is not typed over.
  static void waitForReleasedKeys() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(1000);
    for (;;) {
      bool anyDown = false;
      for (int vk = VK_BACK; vk <= 0xfe && !anyDown; ++vk)
        if (vk != VK_CONTROL && vk != VK_SHIFT && vk != VK_MENU) anyDown = (GetAsyncKeyState(vk) & 0x8000) != 0;
      if (!anyDown) return;
      checkStop();
      if (Clock::now() >= deadline) throwKeysStillHeld();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  win32::ForegroundReceiver receiver_;
  TypingPace pace_;
  HKL layout_ = nullptr;
  std::vector<Key> held_;
  std::map<char32_t, std::vector<Key>> pressed_;
  std::map<char32_t, char16_t> pressedUnicode_;
  std::map<NamedKey, Key> pressedNamed_;
  int chordKeys_ = 0;
  std::optional<HWND> chatWindow_;  // the only window of this sequence, when remembered
  bool sentAny_ = false;  // input sent in this sequence
};

}  // namespace

void win32::setSendInput(win32::SendInputFunction send) { sendInput = send != nullptr ? send : SendInput; }

std::unique_ptr<KeystrokeSynthesiser> newKeystrokeSynthesiser() { return std::make_unique<Win32Synthesiser>(); }

}  // namespace chatglot::platform
