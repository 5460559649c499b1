#pragma once

// What the environment says of the Linux desktop session chatglot runs in.

namespace chatglot::platform {

// The variable |name| is set and not empty.
bool envSet(const char* name);

// A terminal of a Wayland desktop has WAYLAND_DISPLAY; the session manager's
// XDG_SESSION_TYPE covers one that was started without it.
bool inWaylandSession();

}  // namespace chatglot::platform
