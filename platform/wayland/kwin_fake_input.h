#pragma once

// Typing through KWin's fake input (org_kde_kwin_fake_input, version 6 and
// later: keyboard_keysym). KWin presses the key of each keysym in its own
// layout, and for a keysym the layout lacks it sends the focused window a
// keymap with that one key first, so any character is typed, into any native
// window. KWin offers the global only to a program named by a desktop file
// (docs/wayland.md).

#include <cstdint>
#include <memory>

#include "platform/keystroke_synthesiser.h"
#include "platform/wayland/wayland_pace.h"

namespace chatglot::platform::wayland {

// The version of keyboard_keysym: the oldest fake input chatglot binds.
inline constexpr uint32_t kFakeInputKeysymVersion = 6;

// What the compositor of WAYLAND_DISPLAY told this process of fake input.
struct FakeInputOffer {
  uint32_t version = 0;    // the global's advertised version; 0: not advertised to us
  bool kdeGlobals = false;  // it offers org_kde_* globals: KWin runs
};

// The keysym chatglot presses for a code point: Latin-1's own keysyms for
// printable Latin-1, else the Unicode keysym (0x1000000 + the code point).
uint32_t keysymOf(char32_t codePoint);
// The keysym of a named key: Control_L, Super_L, BackSpace.
uint32_t keysymOf(NamedKey key);

// Connects to the compositor of WAYLAND_DISPLAY and, where it advertises fake
// input at version 6 or later, makes the synthesiser; nullptr otherwise.
// |offer| (when given) says what was found either way. Throws Failure when
// there is no compositor to connect to.
std::unique_ptr<KeystrokeSynthesiser> newKwinFakeInputSynthesiser(const WaylandPacing& pacing,
                                                                  FakeInputOffer* offer = nullptr);

}  // namespace chatglot::platform::wayland
