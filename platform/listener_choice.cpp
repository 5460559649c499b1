#include "platform/listener_choice.h"

namespace chatglot::platform {

namespace {

const char kGroupAdvice[] =
    "add yourself to the input group (scripts/setup.sh offers it, or: sudo usermod -aG input $USER) and log in again";

}  // namespace

ListenerChoice chooseListener(const DesktopSession& session) {
  using Kind = ListenerChoice::Kind;
  // An X session: RECORD sees every window.
  if (!session.wayland) return {Kind::x11, {}};
  if (session.readable > 0) return {Kind::evdev, {}};
  if (session.keyboards > 0) {
    const std::string what = "chatglot may not read the keyboards' devices (" + session.denied + ")";
    if (!session.xDisplay) return {Kind::none, what + " and there is no X display, so it cannot see any key; " + kGroupAdvice + "."};
    return {Kind::x11, what + ", so it sees keys only in windows that run through Xwayland; to have it see them in every "
                              "window, " + kGroupAdvice + "."};
  }
  // No keyboard device at all (a remote desktop, a container): X11 alone.
  if (!session.xDisplay)
    return {Kind::none, "this Wayland session has no X display and chatglot finds no keyboard device in /dev/input, "
                        "so it cannot see any key; run it on the computer the keyboard is plugged into."};
  return {Kind::x11,
          "this is a Wayland session: chatglot sees and types keys only in windows that run through Xwayland, as most "
          "Wine/Proton games do; start a native game under Xwayland where it allows it, e.g. with SDL_VIDEODRIVER=x11 "
          "(Steam launch options: SDL_VIDEODRIVER=x11 %command%)."};
}

}  // namespace chatglot::platform
