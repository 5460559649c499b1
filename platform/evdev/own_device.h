#pragma once

// chatglot's own uinput keyboard, which the evdev listener never reads: its
// keys are ours, and a remapper's uinput device (keyd and the like) carries
// the user's.

#include <string_view>

namespace chatglot::platform::evdev {

// The name and phys the uinput synthesiser gives its device.
inline constexpr std::string_view kOwnDeviceName = "chatglot virtual keyboard";
inline constexpr std::string_view kOwnDevicePhys = "chatglot/uinput";

inline bool isOwnDevice(std::string_view name, std::string_view phys) {
  return name == kOwnDeviceName || phys == kOwnDevicePhys;
}

}  // namespace chatglot::platform::evdev
