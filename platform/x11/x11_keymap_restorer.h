#pragma once

#include <X11/Xlib.h>

#include <functional>

namespace chatglot::platform::x11 {

// The synthesiser registers how to give back its keymap bindings while it has
// any (within a sequence, or after a stop cut one short); the I/O error
// handler calls it when an X connection breaks, over a new connection.
// |failing| is the broken connection, or nullptr.
void setKeymapRestorer(std::function<void(Display* failing)> restorer);
void restoreKeymapNow(Display* failing) noexcept;

}  // namespace chatglot::platform::x11
