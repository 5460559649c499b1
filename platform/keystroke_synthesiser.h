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

  // Takes the window that has the keyboard focus now (the chat window, at
  // the closing press) as the only one the next sequence may press keys in:
  // its beginSequence fails, with nothing pressed, while another window has
  // the focus, and a press fails once the focus has left that window. The
  // sequence's endSequence forgets it. Fails at once where no window of ours
  // has the focus (a native Wayland window), before anything is sent.
  virtual void rememberTheFocusedWindow() = 0;

  // Brackets one run of presses. |text| holds the characters about to be
  // typed (UTF-8, possibly empty) so the backend can prepare them at once:
  // whatever can fail before the first press (reading the layout, finding
  // keys for every character) fails here, and a beginSequence that fails has
  // undone its own changes. One that succeeded is paired with an
  // endSequence, also on failure; endSequence releases what a failure left
  // pressed, undoes what beginSequence changed (the X11 backend gives its
  // keymap bindings back once the receiver has read the keys typed on them;
  // a stop that cuts that wait short leaves them to the destructor) and
  // never throws.
  virtual void beginSequence(std::string_view text) = 0;
  virtual void endSequence() noexcept = 0;

  // Within a sequence, after its last key: fails where the backend can tell
  // that keys pressed so far never reached the receiver (X11 on an Xwayland
  // whose compositor withheld them or gave them to a native Wayland window),
  // while the caller can still keep the message. Returns at once elsewhere.
  virtual void confirmTyped() = 0;

  virtual void press(NamedKey key) = 0;
  virtual void release(NamedKey key) = 0;

  // |character| is UTF-8. Anything but exactly one code point presses nothing.
  virtual void press(std::string_view character) = 0;
  virtual void release(std::string_view character) = 0;
};

}  // namespace chatglot::platform
