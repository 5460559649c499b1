#pragma once

// The listener that reads every keyboard's event device, without grabbing
// it, with the compositor's keymap: it sees keys whatever window has the
// focus, native Wayland or X.

#include <memory>
#include <string>

#include "platform/key_listener.h"

namespace chatglot::platform::evdev {

// Which keyboards' devices this process could read now.
struct KeyboardAccess {
  int keyboards = 0;   // event devices of keyboards (chatglot's own left out)
  int readable = 0;    // of them, opened for reading
  std::string denied;  // the node of one that was refused, e.g. "/dev/input/event3"
};
KeyboardAccess keyboardAccess();

// Fails with a line for the user when no keyboard can be read or the
// device list cannot be followed.
std::unique_ptr<KeyListener> newEvdevListener();

}  // namespace chatglot::platform::evdev
