#pragma once

// Key text of the key events read from the keyboards' devices, with the
// compositor's keymap: events in, the presses and releases a listener
// reports out. No device and no compositor in here.

#include <linux/input.h>
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/x11_key_text.h"

namespace chatglot::platform::evdev {

struct KeyReport {
  bool press;
  std::string text;
  bool operator==(const KeyReport&) const = default;
};

// How the compositor repeats a held key (wl_keyboard.repeat_info); the
// kernel's own repeats are not what the focused window gets.
struct RepeatInfo {
  int rate = 25;  // a second; 0: no repeats
  int delayMs = 600;
};

// One state for every keyboard, as the compositor keeps one per seat.
class KeyTextReader {
 public:
  // |table| may be null: no dead key composes. Neither is kept referenced
  // beyond what libxkbcommon counts.
  KeyTextReader(xkb_keymap* keymap, xkb_compose_table* table, RepeatInfo repeat);

  // A new keymap of the compositor: the keys held and the locked modifiers
  // and layout carry over.
  void setKeymap(xkb_keymap* keymap);
  void setRepeat(RepeatInfo repeat) { repeat_ = repeat; }
  // Caps Lock and Num Lock as the keyboard's LEDs show them, at start.
  void setLocks(bool capsLock, bool numLock);

  // What one event reports: EV_KEY presses and releases; the kernel's
  // repeats (value 2) and every other event type report nothing. The
  // compositor's repeats of a held key are reported at the next key event,
  // as many as its delay and rate gave since the press, from the events' times.
  std::vector<KeyReport> event(const input_event& event);

  // A sequence of dead keys waits for its next key.
  bool deadKeyPending() const { return deadKeys_.pending(); }
  // Our own typing ended any sequence the focused program had pending.
  void forgetDeadKeys() { deadKeys_.reset(); }

 private:
  struct FreeState {
    void operator()(xkb_state* state) const { xkb_state_unref(state); }
  };
  struct FreeKeymap {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
  };
  void press(std::uint16_t code, std::int64_t timeUs, std::vector<KeyReport>& reports);
  void release(std::uint16_t code, std::vector<KeyReport>& reports);
  void repeatsUntil(std::int64_t timeUs, std::vector<KeyReport>& reports);

  std::unique_ptr<xkb_keymap, FreeKeymap> keymap_;
  std::unique_ptr<xkb_state, FreeState> state_;
  x11::DeadKeys deadKeys_;
  RepeatInfo repeat_;
  std::map<std::uint16_t, std::string> down_;  // evdev code: key text of its press
  struct Repeating {
    std::uint16_t code;
    std::string text;
    std::int64_t nextUs;  // the next repeat's time
  };
  std::optional<Repeating> repeating_;
};

}  // namespace chatglot::platform::evdev
