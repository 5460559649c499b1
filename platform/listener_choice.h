#pragma once

// Which listener a Linux session gets at start-up, and the line that says
// why when it is not the one that sees every window. No device in here.

#include <string>

namespace chatglot::platform {

struct DesktopSession {
  bool wayland = false;   // WAYLAND_DISPLAY, or XDG_SESSION_TYPE=wayland
  bool xDisplay = false;  // DISPLAY names one
  int keyboards = 0;      // keyboards' event devices found
  int readable = 0;       // of them, readable by this process
  std::string denied;     // one that was refused
};

struct ListenerChoice {
  enum class Kind { x11, evdev, none } kind;
  // One line for the user; empty when there is nothing to say. For none,
  // the failure's line.
  std::string notice;
};

ListenerChoice chooseListener(const DesktopSession& session);

}  // namespace chatglot::platform
