#pragma once

// The keymap the virtual keyboard uploads: one key per character of the text,
// so any character is typed with a single press and no modifier. Pure: text
// in, keymap text and keys out, tested without a compositor.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "platform/keystroke_synthesiser.h"

namespace chatglot::platform::wayland {

class OwnKeymap {
 public:
  // Keys for the named keys, the letters and digits of a US keyboard (the
  // select-all chord's letter is not in the text) and every code point of
  // |text|. Code points without a keysym are left out.
  explicit OwnKeymap(std::span<const char32_t> text);

  // XKB keymap text, as zwp_virtual_keyboard_v1.keymap takes it.
  const std::string& text() const { return text_; }

  // The evdev code of the key that types |codePoint|.
  std::optional<uint32_t> key(char32_t codePoint) const;
  uint32_t key(NamedKey named) const;

  // The real modifier that |named| sets while held (0 for Backspace).
  uint32_t modifierMask(NamedKey named) const;

  // Whether the keymap has a key for |codePoint|.
  bool has(char32_t codePoint) const { return keys_.contains(codePoint); }

 private:
  std::unordered_map<char32_t, uint32_t> keys_;
  std::string text_;
};

}  // namespace chatglot::platform::wayland
