#pragma once

// A "physical" keyboard made with uinput, for a machine (the VM of
// scripts/vm) that has /dev/uinput: the kernel, udev and the compositor's
// libinput take it for one more keyboard, and its keys reach the focused
// window as a person's do.

#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <string>
#include <string_view>

struct libevdev_uinput;

namespace chatglot::test {

class UinputKeyboard {
 public:
  // |layout| and |variant|: what the compositor reads it with, to find the
  // key and level of each character typed.
  // |name|: the device's name, as the kernel and udev give it.
  explicit UinputKeyboard(const std::string& layout, const std::string& variant = "",
                          const std::string& name = "chatglot test keyboard");
  ~UinputKeyboard();
  UinputKeyboard(const UinputKeyboard&) = delete;
  UinputKeyboard& operator=(const UinputKeyboard&) = delete;

  // Its /dev/input/event node, once udev made it.
  std::string devnode() const;

  void press(unsigned code);
  void release(unsigned code);
  void tap(unsigned code);
  // "Key.alt_r", "Key.f8", "Key.backspace", ...
  void tap(std::string_view keyText);
  // The key of |keysym| at the first level that has it, with Shift and
  // AltGr as that level needs: dead keys (XKB_KEY_dead_acute) too.
  void tapKeysym(xkb_keysym_t keysym);
  // Each code point of |text| (UTF-8) at a person's pace.
  void type(std::string_view text);

 private:
  struct Free {
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
  };
  void emit(unsigned code, int value);
  libevdev_uinput* device_ = nullptr;
  std::unique_ptr<xkb_context, Free> context_;
  std::unique_ptr<xkb_keymap, Free> keymap_;
};

// A compositor on the VM's own devices: Weston on its DRM backend (kiosk
// shell), or sway headless reading the keyboards with libinput (as the
// nobody user, through seatd). No Xwayland unless asked. Stopped by its PID.
class NativeCompositor {
 public:
  enum class Kind { weston, sway };
  // |xwayland|: Weston with its Xwayland, for an X window in the session.
  NativeCompositor(Kind kind, const std::string& layout, bool xwayland = false);
  ~NativeCompositor();
  NativeCompositor(const NativeCompositor&) = delete;
  NativeCompositor& operator=(const NativeCompositor&) = delete;

  const std::string& waylandDisplay() const { return socket_; }
  const std::string& runtimeDirectory() const { return runtimeDirectory_; }
  // ":N" of its Xwayland; "" without one.
  const std::string& xwaylandDisplay() const { return xwaylandDisplay_; }
  std::string log() const;

 private:
  pid_t pid_ = -1;
  std::string runtimeDirectory_;
  std::string socket_ = "wayland-chatglot";
  std::string xwaylandDisplay_;
};

}  // namespace chatglot::test
