#include "platform/evdev/evdev_key_text.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "platform/key_repeat.h"

namespace chatglot::platform::evdev {

namespace {

// The X and XKB key code of an evdev code.
xkb_keycode_t xkbCode(std::uint16_t code) { return static_cast<xkb_keycode_t>(code) + 8; }

std::int64_t microseconds(const input_event& event) {
  return static_cast<std::int64_t>(event.input_event_sec) * 1'000'000 + event.input_event_usec;
}

}  // namespace

KeyTextReader::KeyTextReader(xkb_keymap* keymap, xkb_compose_table* table, RepeatInfo repeat)
    : keymap_(xkb_keymap_ref(keymap)), state_(xkb_state_new(keymap)), deadKeys_(table), repeat_(repeat) {}

void KeyTextReader::setKeymap(xkb_keymap* keymap) {
  const auto lockedMods = xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_LOCKED);
  const auto latchedMods = xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_LATCHED);
  const auto lockedLayout = xkb_state_serialize_layout(state_.get(), XKB_STATE_LAYOUT_LOCKED);
  keymap_.reset(xkb_keymap_ref(keymap));
  state_.reset(xkb_state_new(keymap));
  for (const auto& [code, text] : down_) xkb_state_update_key(state_.get(), xkbCode(code), XKB_KEY_DOWN);
  const auto depressedMods = xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_DEPRESSED);
  xkb_state_update_mask(state_.get(), depressedMods, latchedMods, lockedMods, 0, 0, lockedLayout);
}

void KeyTextReader::setLocks(bool capsLock, bool numLock) {
  xkb_mod_mask_t locked = 0;
  const auto caps = xkb_keymap_mod_get_index(keymap_.get(), XKB_MOD_NAME_CAPS);
  const auto num = xkb_keymap_mod_get_index(keymap_.get(), XKB_MOD_NAME_NUM);
  if (capsLock && caps != XKB_MOD_INVALID) locked |= 1u << caps;
  if (numLock && num != XKB_MOD_INVALID) locked |= 1u << num;
  xkb_state_update_mask(state_.get(), xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_DEPRESSED),
                        xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_LATCHED), locked, 0, 0,
                        xkb_state_serialize_layout(state_.get(), XKB_STATE_LAYOUT_LOCKED));
}

std::vector<KeyReport> KeyTextReader::event(const input_event& event) {
  std::vector<KeyReport> reports;
  if (event.type != EV_KEY || event.value == 2 || event.code > KEY_MAX) return reports;
  repeatsUntil(microseconds(event), reports);
  if (event.value == 1)
    press(event.code, microseconds(event), reports);
  else if (event.value == 0)
    release(event.code, reports);
  return reports;
}

void KeyTextReader::repeatsUntil(std::int64_t timeUs, std::vector<KeyReport>& reports) {
  if (!repeating_ || repeat_.rate <= 0) return;
  const std::int64_t intervalUs = std::max<std::int64_t>(1'000'000 / repeat_.rate, 1);
  // A repeat at the very moment of the next event comes after it.
  for (; repeating_->nextUs < timeUs; repeating_->nextUs += intervalUs) reports.push_back({true, repeating_->text});
}

void KeyTextReader::press(std::uint16_t code, std::int64_t timeUs, std::vector<KeyReport>& reports) {
  const xkb_keycode_t keycode = xkbCode(code);
  if (down_.contains(code)) return;  // a press of a key that is down: another keyboard's, the seat has it already
  // The key's text comes from the state before its own press changes it.
  const char* name = xkb_keymap_key_get_name(keymap_.get(), keycode);
  const std::string_view keyName = name != nullptr ? name : "";
  const xkb_keysym_t* syms = nullptr;
  const int count = xkb_state_key_get_syms(state_.get(), keycode, &syms);
  const std::span<const xkb_keysym_t> keysyms(syms, static_cast<std::size_t>(std::max(count, 0)));
  const std::string plain = x11::keyText(keysyms, keyName, keycode);
  xkb_state_update_key(state_.get(), keycode, XKB_KEY_DOWN);
  down_[code] = plain;
  // The compositor's repeat follows the last key pressed that repeats; a
  // modifier leaves it be.
  if (xkb_keymap_key_repeats(keymap_.get(), keycode)) {
    repeating_.reset();
    if (repeatChangesText(plain)) repeating_ = Repeating{code, plain, timeUs + std::int64_t{repeat_.delayMs} * 1000};
  }
  // Right Alt is never part of a sequence: the default starting key, and
  // AltGr or Compose where the layout makes it so.
  if (keyName == "RALT") {
    reports.push_back({true, plain});
    return;
  }
  for (std::string& text : deadKeys_.press(keysyms, plain, keycode)) reports.push_back({true, std::move(text)});
}

void KeyTextReader::release(std::uint16_t code, std::vector<KeyReport>& reports) {
  const auto down = down_.find(code);
  if (down == down_.end()) return;  // held before we looked
  xkb_state_update_key(state_.get(), xkbCode(code), XKB_KEY_UP);
  if (repeating_ && repeating_->code == code) repeating_.reset();
  reports.push_back({false, std::move(down->second)});
  down_.erase(down);
}

}  // namespace chatglot::platform::evdev
