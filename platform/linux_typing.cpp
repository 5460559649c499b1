// The synthesiser of a Linux desktop: on X11 the X11 one; in a Wayland
// session the one that picks the route at each closing press, with or
// without an X display.

#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/backends.h"
#include "platform/failure.h"
#include "platform/typing_route.h"
#include "platform/wayland/virtual_keyboard.h"
#include "platform/x11/x11_key_echo.h"
#include "platform/x11/x11_synthesiser.h"

namespace chatglot::platform {

namespace {

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

bool inWaylandSession() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return isSet("WAYLAND_DISPLAY") || (type != nullptr && std::string_view(type) == "wayland");
}

// Where the focus is, seen from X: an X client's window, or (on Xwayland) a
// native window or none. A connection of its own, so that the X11
// synthesiser's stays as it is.
class FocusProbe final : public RouteProbe {
 public:
  FocusProbe(Display* display, bool virtualKeyboard) : display_(display), virtualKeyboard_(virtualKeyboard) {}
  ~FocusProbe() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  FocusProbe(const FocusProbe&) = delete;
  FocusProbe& operator=(const FocusProbe&) = delete;

  RouteOffers offers() override {
    RouteOffers offers;
    offers.xClientFocused = display_ != nullptr && !x11::focusOutsideX(display_);
    offers.virtualKeyboard = virtualKeyboard_;
    offers.uinput = false;
    return offers;
  }

 private:
  Display* display_;
  bool virtualKeyboard_;
};

// A synthesiser made ahead, handed over the first time its route is chosen.
SynthesiserFactory handOver(std::unique_ptr<KeystrokeSynthesiser> made) {
  if (!made) return {};
  auto held = std::make_shared<std::unique_ptr<KeystrokeSynthesiser>>(std::move(made));
  return [held] { return std::move(*held); };
}

}  // namespace

std::unique_ptr<KeystrokeSynthesiser> newKeystrokeSynthesiser() {
  if (!inWaylandSession()) return x11::newSynthesiser(x11::defaultPacing());

  std::unique_ptr<KeystrokeSynthesiser> virtualKeyboard;
  try {
    virtualKeyboard = wayland::newVirtualKeyboardSynthesiser(wayland::defaultWaylandPacing());
  } catch (const Failure&) {
    // Not offered here: X windows alone, as before.
  }

  // Without a native route the X display is required, and its failure is the
  // line to show; with one, a session without X still types.
  std::unique_ptr<KeystrokeSynthesiser> x11Keyboard;
  Display* probeDisplay = nullptr;
  if (isSet("DISPLAY") || !virtualKeyboard) {
    try {
      x11Keyboard = x11::newSynthesiser(x11::defaultPacing());
      probeDisplay = XOpenDisplay(nullptr);
    } catch (const Failure&) {
      if (!virtualKeyboard) throw;
    }
  }
  if (!virtualKeyboard) return x11Keyboard;
  const bool offered = virtualKeyboard != nullptr;
  return std::make_unique<RoutedSynthesiser>(std::make_unique<FocusProbe>(probeDisplay, offered),
                                             handOver(std::move(x11Keyboard)), handOver(std::move(virtualKeyboard)),
                                             SynthesiserFactory{});
}

}  // namespace chatglot::platform
