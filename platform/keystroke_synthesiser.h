#pragma once

#include <string_view>

namespace chatglot::platform {

// The named keys chatglot presses itself.
enum class NamedKey { ctrl, cmd, backspace };

// Presses and releases keys in the focused application, in call order.
// Failures throw chatglot::Failure.
class KeystrokeSynthesiser {
 public:
  virtual ~KeystrokeSynthesiser() = default;

  // Brackets one run of presses. |text| holds the characters about to be
  // typed (UTF-8, possibly empty) so the backend can prepare them at once.
  // Every beginSequence is paired with an endSequence, also on failure;
  // endSequence releases what is still pressed, puts back what
  // beginSequence changed (the X11 backend: Caps Lock and its keymap
  // bindings, once the receiver has read the keys; a stop that cuts that wait
  // short leaves the bindings to the destructor) and never throws.
  virtual void beginSequence(std::string_view text) = 0;
  virtual void endSequence() noexcept = 0;

  virtual void press(NamedKey key) = 0;
  virtual void release(NamedKey key) = 0;

  // |character| is UTF-8. Anything but exactly one code point presses nothing.
  virtual void press(std::string_view character) = 0;
  virtual void release(std::string_view character) = 0;
};

}  // namespace chatglot::platform
