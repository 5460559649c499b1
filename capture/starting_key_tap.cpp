#include "capture/starting_key_tap.h"

#include <algorithm>
#include <array>
#include <string>

#include "app/state.h"
#include "capture/key_handler.h"
#include "capture/key_text.h"

namespace chatglot {

namespace {

constexpr auto kModifierKeys = std::to_array<std::string_view>({
    "Key.alt", "Key.alt_l", "Key.alt_r", "Key.alt_gr", "Key.shift", "Key.shift_l", "Key.shift_r",
    "Key.ctrl", "Key.ctrl_l", "Key.ctrl_r", "Key.cmd", "Key.cmd_l", "Key.cmd_r",
});

bool isTappedStartingKey(std::string_view normalised) {
  return normalised == usersKeyboardKeys.starting_key && isModifierKey(normalised);
}

}  // namespace

bool isModifierKey(std::string_view keyText) { return std::ranges::find(kModifierKeys, keyText) != kModifierKeys.end(); }

void takeKeyPress(std::string_view keyText) {
  const std::string key = normaliseKeyText(keyText);
  if (isTappedStartingKey(key)) {
    // A repeat of the held key leaves a tap a tap.
    starting_key_tap = true;
    return;
  }
  starting_key_tap = false;
  start(std::string(keyText));
}

void takeKeyRelease(std::string_view keyText) {
  const std::string key = normaliseKeyText(keyText);
  if (!isTappedStartingKey(key) || !starting_key_tap) return;
  starting_key_tap = false;
  start(std::string(keyText));
}

}  // namespace chatglot
