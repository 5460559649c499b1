#pragma once

// Typing through wlroots' virtual keyboard protocol
// (zwp_virtual_keyboard_manager_v1: sway, Hyprland, river, labwc, Wayfire)
// with a keymap of our own for each message, so any character is typed.

#include <memory>

#include "platform/keystroke_synthesiser.h"
#include "platform/wayland/wayland_pace.h"

namespace chatglot::platform::wayland {

// Connects to the compositor of WAYLAND_DISPLAY and makes the keyboard.
// Throws Failure when there is no compositor or it lacks the protocol.
std::unique_ptr<KeystrokeSynthesiser> newVirtualKeyboardSynthesiser(const WaylandPacing& pacing);

}  // namespace chatglot::platform::wayland
