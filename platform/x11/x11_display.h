#pragma once

// Opening the display, and what the listener and the synthesiser ask of the
// server they open.

#include <X11/Xlib.h>

#include <set>
#include <string>

namespace chatglot::platform::x11 {

// The display DISPLAY names, and a connection to it; without either, throws
// chatglot::Failure with one line saying an X11 session is needed.
std::string displayName();
Display* openDisplay();

// The XInput device ids of the keyboards: the XTEST slaves ("Virtual core
// XTEST keyboard" and the like), through which XTest's presses come on a
// plain X server, and the masters (Xwayland records a master's device press
// after the core event too).
struct KeyboardDevices {
  std::set<int> xtest;
  std::set<int> masters;
};
KeyboardDevices keyboardDevices(Display* display);

// Whether the server is Xwayland, whose XTest may go through the compositor.
bool isXwayland(Display* display);

}  // namespace chatglot::platform::x11
