#pragma once

// Key text of one press on a Windows keyboard.

#include <windows.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace chatglot::platform::win32 {

// The name of a key by its virtual key, from the vocabulary of key names.
// Right Alt is "alt_r" whatever the layout makes of it, so the default
// starting key works where it is AltGr.
std::optional<std::string_view> keyName(DWORD virtualKey);

// One press, with the keyboard state of its moment (256 entries, high bit:
// down; low bit of VK_CAPITAL: on).
struct KeyPress {
  DWORD virtualKey = 0;
  DWORD scanCode = 0;
  bool extended = false;
  std::array<BYTE, 256> keys{};
};

// What a layout types for a press: its characters, or the character of a
// dead key that waits for the next press.
struct LayoutCharacters {
  std::wstring characters;
  bool deadKey = false;
};

// The dead keys pressed that wait for the press they combine with, and the
// last few pressed, which may still wait in the focused program while it
// reads its input later than the listener. The listener keeps its own: the
// layout's buffer belongs to the focused program.
struct DeadKeys {
  struct Seen {
    KeyPress press;
    wchar_t character;
  };
  std::vector<KeyPress> pending;  // oldest first
  std::vector<Seen> recent;       // newest last
};

// The keyboard layout of the focused window.
class KeyboardLayout {
 public:
  virtual ~KeyboardLayout() = default;
  // What |press| types right after the dead keys that wait, by the layout's
  // own dead-key tables: one character they compose to, both characters
  // where they do not, or nothing for a key that types nothing (the dead
  // keys then still wait).
  virtual LayoutCharacters type(const KeyPress& press, const DeadKeys& dead) = 0;
};

// ToUnicodeEx's form: a press with its flags, the characters written to
// |buffer|, and their count, or -1 for a dead key.
using ToUnicode = std::function<int(const KeyPress& press, UINT flags, std::array<wchar_t, 8>& buffer)>;

// A layout of the system, read with ToUnicodeEx. Its dead-key buffer is
// shared with the focused program, which reads each press after the hook has
// seen it, and may hold a dead key of the program's or not yet; every call
// leaves that buffer as it found it. Ctrl counts only with Alt (AltGr), so
// Ctrl+A reads 'a'.
class SystemLayout final : public KeyboardLayout {
 public:
  explicit SystemLayout(HKL layout);
  // Through another ToUnicodeEx: for tests.
  explicit SystemLayout(ToUnicode toUnicode) : toUnicode_(std::move(toUnicode)) {}
  LayoutCharacters type(const KeyPress& press, const DeadKeys& dead) override;

 private:
  ToUnicode toUnicode_;
};

// The key texts of a press: "Key." and a name, the character it types in
// apostrophes, or "Key.code_<virtual key>". A dead key reads as its code,
// and the press after it as what the layout types for the two: usually one
// text; where the dead key does not combine with it, two, each handed on as
// a press of its own ("'´'" then "'q'"), so a starting key typed after a
// dead key still reads as itself. A named key keeps its name after a dead key
// (Backspace erases before the accent is typed, as in Windows' own edit
// control); space types the accent alone where the layout says so.
std::vector<std::string> keyTexts(const KeyPress& press, KeyboardLayout& layout, DeadKeys& dead);

}  // namespace chatglot::platform::win32
