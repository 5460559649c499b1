#pragma once

// The keyboard layout the desktop reads keys with, for the parts that read
// and type keys below the compositor (evdev, uinput).

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

namespace chatglot::platform {

// The keymap the compositor reads keys with, from a Wayland client that has no surface:
// wl_keyboard.keymap arrives without focus, and again at each change.
class CompositorKeymap {
 public:
  static std::unique_ptr<CompositorKeymap> connect();  // nullptr: no compositor to ask
  ~CompositorKeymap();
  CompositorKeymap(const CompositorKeymap&) = delete;
  CompositorKeymap& operator=(const CompositorKeymap&) = delete;

  int fd() const;                  // the display's socket, for the caller's poll()
  void dispatch();                 // reads and handles what is pending, never blocks
  void roundTrip();                // waits until the first keymap (or none) has come
  const std::string& keymapText() const;  // XKB text; empty while none has come
  std::uint64_t generation() const;       // bumps at each new keymap
  int repeatRate() const;                  // keys a second; 0: the compositor does not repeat
  int repeatDelayMs() const;
  // The connection broke (the compositor ended): the last keymap stays.
  bool lost() const;

  struct Wayland;

 private:
  explicit CompositorKeymap(std::unique_ptr<Wayland> wayland);
  std::unique_ptr<Wayland> wayland_;
};

// The system's configured layout, for when no compositor answers. The
// strings back the pointers of names(); an empty one is left to
// libxkbcommon's defaults (and its XKB_DEFAULT_* variables).
struct ConfiguredLayout {
  std::string rules, model, layout, variant, options;
  xkb_rule_names names() const;
};
// Debian's /etc/default/keyboard (XKBMODEL, XKBLAYOUT, XKBVARIANT, XKBOPTIONS,
// shell assignments); nothing set when it cannot be read.
ConfiguredLayout configuredLayout(std::istream& file);
ConfiguredLayout configuredLayout();

}  // namespace chatglot::platform
