#pragma once

// Typing through a keyboard of the kernel's (/dev/uinput): the compositor
// takes it for one more physical keyboard and reads its keys with the
// layout it uses, so only the characters of that layout can be typed.

#include <functional>
#include <memory>
#include <string>

#include "platform/keystroke_synthesiser.h"
#include "platform/wayland/wayland_pace.h"

namespace chatglot::platform::uinput {

struct LayoutSource {
  // The compositor's keymap now (XKB text), and the layout index in use.
  std::function<std::string()> keymapText;
  std::function<uint32_t()> layout;
  // A round trip to the compositor after each chunk, when there is a
  // connection (empty: paced by time alone).
  std::function<bool(PaceClock::time_point)> roundTrip;
};

// Whether this process may make a uinput device.
bool uinputWritable();

// The event node of the device made below, so the listener leaves it out;
// empty before it is made.
std::string ownDeviceNode();

// Makes the device. Throws Failure when /dev/uinput cannot be used.
std::unique_ptr<KeystrokeSynthesiser> newUinputSynthesiser(LayoutSource layout, const wayland::WaylandPacing& pacing);

}  // namespace chatglot::platform::uinput
