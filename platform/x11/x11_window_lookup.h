#pragma once

// The receiver's windows: the focus, the window that answers pings, and the
// client window the window manager manages. Requests about other clients'
// windows go through xcb: a window that is gone meanwhile is an error reply
// here, not a call of Xlib's error handler.

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace chatglot::platform::x11 {

template <typename Reply>
using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
XcbReply<Reply> own(Reply* reply) {
  return XcbReply<Reply>(reply, &std::free);
}

xcb_connection_t* xcb(Display* display);

// The STRING property |property| of |window|, |length| 32-bit units at most;
// nullopt when it has none.
std::optional<std::string> stringProperty(Display* display, unsigned long window, xcb_atom_t property,
                                          std::uint32_t length);

class WindowLookup {
 public:
  WindowLookup(Display* display, Atom wmProtocols, Atom ping);

  // The window with the keyboard focus, or the top-level under the pointer
  // when the focus follows the pointer; 0 when there is none.
  unsigned long focus();

  // From |focus| up to its top-level, the first window that answers pings,
  // else one below a window manager's frame (0: none); nullopt when a window
  // vanished meanwhile.
  std::optional<unsigned long> pingWindow(unsigned long focus);

  // The window of |focus|'s client that the window manager manages (the one
  // with WM_CLASS): from the focus up, else below a frame; 0 when none.
  unsigned long clientWindow(unsigned long focus);

  // The window a user sees as holding |focus|: its client window, else its
  // top-level; 0 when there is none.
  unsigned long clientOrTopLevel(unsigned long focus);

  // Whether |window| is named as wine names its windows.
  bool wineClass(unsigned long window);

 private:
  bool answersPing(unsigned long window);
  bool hasProperty(unsigned long window, Atom property);
  std::optional<unsigned long> findAbove(unsigned long window, const std::function<bool(unsigned long)>& is,
                                         unsigned long& topLevel);
  unsigned long findBelow(unsigned long window, int depth, const std::function<bool(unsigned long)>& is);

  Display* display_;
  unsigned long root_;
  Atom wmProtocols_;
  Atom ping_;
};

}  // namespace chatglot::platform::x11
