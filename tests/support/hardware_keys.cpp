#include "tests/support/hardware_keys.h"

#include "tests/support/xvfb.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <utf8.h>
#include <vector>

namespace chatglot::test {

namespace {

// The live keymap and state of the display, read afresh for each use so a
// layout switched by setxkbmap is taken into account.
struct Layout {
  explicit Layout(Display* display) {
    context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xcb_connection_t* connection = XGetXCBConnection(display);
    xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr);
    const int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    keymap = xkb_x11_keymap_new_from_device(context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap == nullptr) throw std::runtime_error("cannot read the keymap");
    state = xkb_x11_state_new_from_device(keymap, connection, device);
    if (state == nullptr) throw std::runtime_error("cannot read the keyboard state");
  }
  ~Layout() {
    xkb_state_unref(state);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
  }
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;

  xkb_layout_index_t group() const { return xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE); }

  // The first key whose level 1 in the active group gives |keysym|.
  xkb_keycode_t keyWithBaseSym(xkb_keysym_t keysym) const {
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap); ++key) {
      const xkb_keysym_t* syms = nullptr;
      const int count = xkb_keymap_key_get_syms_by_level(keymap, key, group(), 0, &syms);
      for (int i = 0; i < count; ++i)
        if (syms[i] == keysym) return key;
    }
    return 0;
  }

  // Right Alt where it is AltGr, as a user would press it.
  xkb_keycode_t levelThreeKey() const {
    const xkb_keycode_t rightAlt = xkb_keymap_key_by_name(keymap, "RALT");
    const xkb_keysym_t* syms = nullptr;
    if (rightAlt != XKB_KEYCODE_INVALID && xkb_keymap_key_get_syms_by_level(keymap, rightAlt, group(), 0, &syms) == 1 &&
        syms[0] == XKB_KEY_ISO_Level3_Shift)
      return rightAlt;
    return keyWithBaseSym(XKB_KEY_ISO_Level3_Shift);
  }

  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
};

// Physical keys by the names of the key text vocabulary.
const std::map<std::string_view, const char*, std::less<>> kPhysicalKeys = {
    {"alt", "LALT"},          {"alt_r", "RALT"},       {"shift", "LFSH"},      {"shift_r", "RTSH"},
    {"ctrl", "LCTL"},         {"ctrl_r", "RCTL"},      {"cmd", "LWIN"},        {"cmd_r", "RWIN"},
    {"space", "SPCE"},        {"enter", "RTRN"},       {"backspace", "BKSP"},  {"tab", "TAB"},
    {"esc", "ESC"},           {"caps_lock", "CAPS"},   {"num_lock", "NMLK"},   {"scroll_lock", "SCLK"},
    {"up", "UP"},             {"down", "DOWN"},        {"left", "LEFT"},       {"right", "RGHT"},
    {"home", "HOME"},         {"end", "END"},          {"page_up", "PGUP"},    {"page_down", "PGDN"},
    {"insert", "INS"},        {"delete", "DELE"},      {"menu", "COMP"},       {"pause", "PAUS"},
    {"print_screen", "PRSC"}, {"f1", "FK01"},          {"f2", "FK02"},         {"f3", "FK03"},
    {"f4", "FK04"},           {"f5", "FK05"},          {"f6", "FK06"},         {"f7", "FK07"},
    {"f8", "FK08"},           {"f9", "FK09"},          {"f10", "FK10"},        {"f11", "FK11"},
    {"f12", "FK12"},
};

char32_t onlyCodePoint(std::string_view text) {
  auto it = text.begin();
  const auto c = static_cast<char32_t>(utf8::next(it, text.end()));
  if (it != text.end()) throw std::invalid_argument("not one character: " + std::string(text));
  return c;
}

}  // namespace

struct HardwareKeyboard::Connection {
  Display* display = nullptr;
  XDevice* device = nullptr;
};

HardwareKeyboard::HardwareKeyboard(const std::string& display) : connection_(std::make_unique<Connection>()) {
  Display* x = connection_->display = XOpenDisplay(display.c_str());
  if (x == nullptr) throw std::runtime_error("cannot open display " + display);
  int count = 0;
  XDeviceInfo* devices = XListInputDevices(x, &count);
  for (int i = 0; i < count; ++i)
    if (std::string_view(devices[i].name) == "Xvfb keyboard") deviceId_ = static_cast<int>(devices[i].id);
  // On a desktop session's Xwayland whose XTest goes through the compositor,
  // XTest's keys come back from the compositor as its keyboard's, the way a
  // person's keys come: the core XTest request is that keyboard there.
  const bool session = Xvfb::sessionDisplay() != nullptr;
  for (int i = 0; session && i < count; ++i)
    if (std::string_view(devices[i].name).starts_with("xwayland-keyboard")) deviceId_ = static_cast<int>(devices[i].id);
  XFreeDeviceList(devices);
  if (session) return;
  if (deviceId_ != 0) connection_->device = XOpenDevice(x, static_cast<XID>(deviceId_));
  if (connection_->device == nullptr) {
    XCloseDisplay(x);
    throw std::runtime_error("no \"Xvfb keyboard\" device on " + display);
  }
}

HardwareKeyboard::~HardwareKeyboard() {
  if (connection_->device != nullptr) XCloseDevice(connection_->display, connection_->device);
  XCloseDisplay(connection_->display);
}

void HardwareKeyboard::press(unsigned keycode) {
  if (connection_->device == nullptr)
    XTestFakeKeyEvent(connection_->display, keycode, True, CurrentTime);
  else
    XTestFakeDeviceKeyEvent(connection_->display, connection_->device, keycode, True, nullptr, 0, CurrentTime);
  XSync(connection_->display, False);
}

void HardwareKeyboard::release(unsigned keycode) {
  if (connection_->device == nullptr)
    XTestFakeKeyEvent(connection_->display, keycode, False, CurrentTime);
  else
    XTestFakeDeviceKeyEvent(connection_->display, connection_->device, keycode, False, nullptr, 0, CurrentTime);
  XSync(connection_->display, False);
}

void HardwareKeyboard::tap(unsigned keycode) {
  press(keycode);
  release(keycode);
}

unsigned HardwareKeyboard::keycodeOf(std::string_view keyText) {
  Layout layout(connection_->display);
  if (keyText.starts_with("Key.")) {
    const auto it = kPhysicalKeys.find(keyText.substr(4));
    const xkb_keycode_t keycode = it == kPhysicalKeys.end() ? XKB_KEYCODE_INVALID : xkb_keymap_key_by_name(layout.keymap, it->second);
    return keycode == XKB_KEYCODE_INVALID ? 0 : keycode;
  }
  if (keyText.size() > 2 && keyText.front() == '\'' && keyText.back() == '\'')
    keyText = keyText.substr(1, keyText.size() - 2);
  return layout.keyWithBaseSym(xkb_utf32_to_keysym(onlyCodePoint(keyText)));
}

void HardwareKeyboard::tap(std::string_view keyText) {
  if (keyText.starts_with("Key.")) {
    const unsigned keycode = keycodeOf(keyText);
    if (keycode == 0) throw std::invalid_argument("no key for " + std::string(keyText));
    tap(keycode);
    return;
  }
  if (keyText.size() > 2 && keyText.front() == '\'' && keyText.back() == '\'')
    keyText = keyText.substr(1, keyText.size() - 2);
  typeCodePoint(onlyCodePoint(keyText));
}

void HardwareKeyboard::type(std::string_view text) {
  for (auto it = text.begin(); it != text.end();) typeCodePoint(static_cast<char32_t>(utf8::next(it, text.end())));
}

void HardwareKeyboard::typeCodePoint(char32_t character) {
  Layout layout(connection_->display);
  const xkb_keysym_t wanted = character == U'\n'  ? XKB_KEY_Return
                              : character == U' ' ? XKB_KEY_space
                                                  : xkb_utf32_to_keysym(character);
  const xkb_layout_index_t group = layout.group();
  const xkb_mod_index_t shiftIndex = xkb_keymap_mod_get_index(layout.keymap, XKB_MOD_NAME_SHIFT);
  const xkb_mod_index_t lockIndex = xkb_keymap_mod_get_index(layout.keymap, XKB_MOD_NAME_CAPS);
  for (xkb_keycode_t key = xkb_keymap_min_keycode(layout.keymap); key <= xkb_keymap_max_keycode(layout.keymap); ++key) {
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(layout.keymap, key, group);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      const xkb_keysym_t* syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(layout.keymap, key, group, level, &syms) != 1 || syms[0] != wanted)
        continue;
      xkb_mod_mask_t masks[8];
      const size_t count = xkb_keymap_key_get_mods_for_level(layout.keymap, key, group, level, masks, 8);
      for (size_t m = 0; m < count; ++m) {
        if (masks[m] & (1u << lockIndex)) continue;
        std::vector<unsigned> held;
        if (masks[m] & (1u << shiftIndex)) held.push_back(layout.keyWithBaseSym(XKB_KEY_Shift_L));
        if (masks[m] & ~(1u << shiftIndex)) held.push_back(layout.levelThreeKey());
        bool missing = false;
        for (unsigned k : held) missing = missing || k == 0;
        if (missing) continue;
        for (unsigned k : held) press(k);
        tap(key);
        for (auto k = held.rbegin(); k != held.rend(); ++k) release(*k);
        return;
      }
    }
  }
  throw std::invalid_argument("the current layout has no key for U+" + std::to_string(static_cast<uint32_t>(character)));
}

}  // namespace chatglot::test
