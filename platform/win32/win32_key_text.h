#pragma once

// Key text of one press on a Windows keyboard.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chatglot::platform::win32 {

// The name of a key by its virtual key, from the vocabulary of key names.
// Right Alt is "alt_r" whatever the layout makes of it, so the default
// starting key works where it is AltGr.
std::optional<std::string_view> keyName(DWORD virtualKey);

// A dead key's character, waiting for the press it combines with. The
// layout's own dead-key state belongs to the focused application and is left
// alone, so the listener keeps its own.
struct DeadKey {
  wchar_t pending = 0;
};

// What the layout says a press types: its characters, or the character of a
// dead key that waits for the next press.
struct LayoutCharacters {
  std::wstring characters;
  bool deadKey = false;
};

// The key texts of a press: "Key." and a name, the character it types in
// apostrophes, or "Key.code_<virtual key>". Usually one; a dead key followed
// by a key it does not combine with types two characters, handed on as two
// presses so that each reads as its own key ("'''" then "'t'"). A dead key
// reads as its code, and the press after it as what the two type.
std::vector<std::string> keyTexts(DWORD virtualKey, const LayoutCharacters& typed, DeadKey& dead);

// The key texts of a press, with the layout's characters for it. |keys| is
// the keyboard state of the moment (256 entries, high bit: down; low bit of
// VK_CAPITAL: on). Ctrl is left out unless Alt is down too (AltGr), so
// Ctrl+A reads 'a'.
std::vector<std::string> keyTexts(DWORD virtualKey, DWORD scanCode, bool extended, const BYTE* keys, HKL layout,
                                  DeadKey& dead);

// The one character a dead key's character and |typed| compose to ("^" and
// "e": "ê"); nullopt when they do not compose, and Windows types both.
std::optional<wchar_t> composeWithDeadKey(wchar_t dead, std::wstring_view typed);

}  // namespace chatglot::platform::win32
