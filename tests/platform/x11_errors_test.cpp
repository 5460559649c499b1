// X protocol errors: recorded per connection and turned into a Failure where
// the request is checked, never the end of the process.
// GoogleTest before Xlib, whose None macro it would trip over.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <thread>

#include "platform/failure.h"
#include "platform/x11/x11_display.h"
#include "platform/x11/x11_error_traps.h"
#include "platform/x11/x11_keymap.h"
#include "tests/support/xvfb.h"

namespace chatglot {
namespace {

using platform::x11::ErrorTrap;

// Keycodes below the server's minimum (8) are a BadValue.
constexpr unsigned belowMinimum = 3;

TEST(X11Errors, RefusedRequestsAreAFailureAndTheConnectionGoesOn) {
  test::Xvfb xvfb;
  test::ScopedDisplay scoped(xvfb.display());
  platform::x11::installErrorHandlers();
  Display* display = platform::x11::openDisplay();

  // The keymap read the synthesiser makes when a layout changes.
  try {
    platform::x11::coreKeysyms(display, belowMinimum);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    const std::string message = failure.what();
    EXPECT_TRUE(message.starts_with("the X display refused to tell chatglot its keyboard mapping (BadValue"))
        << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
  EXPECT_FALSE(platform::x11::coreKeysyms(display, XKeysymToKeycode(display, 'a')).empty());

  {
    ErrorTrap outer(display);
    KeySym none[2] = {NoSymbol, NoSymbol};
    {
      ErrorTrap inner(display);
      XChangeKeyboardMapping(display, static_cast<int>(belowMinimum), 2, none, 1);
      EXPECT_NE(inner.error(), std::nullopt);
    }
    // Seen by the trap around it, and by none set afterwards.
    EXPECT_NE(outer.error(), std::nullopt);
    ErrorTrap later(display);
    EXPECT_EQ(later.error(), std::nullopt);
  }
  XCloseDisplay(display);
}

// The listener and the synthesiser have connections and threads of their
// own: an error on one is not the other's.
TEST(X11Errors, EachConnectionHasItsOwnErrors) {
  test::Xvfb xvfb;
  test::ScopedDisplay scoped(xvfb.display());
  platform::x11::installErrorHandlers();
  Display* failing = platform::x11::openDisplay();
  Display* sound = platform::x11::openDisplay();
  std::atomic<int> wronglyFailed = 0, notFailed = 0;
  std::thread failer([&] {
    for (int i = 0; i < 200; ++i) {
      ErrorTrap trap(failing);
      int perKeycode = 0;
      XFree(XGetKeyboardMapping(failing, static_cast<KeyCode>(belowMinimum), 1, &perKeycode));
      if (!trap.error()) ++notFailed;
    }
  });
  for (int i = 0; i < 200; ++i) {
    ErrorTrap trap(sound);
    int perKeycode = 0;
    XFree(XGetKeyboardMapping(sound, 38, 1, &perKeycode));
    if (trap.error()) ++wronglyFailed;
  }
  failer.join();
  EXPECT_EQ(wronglyFailed, 0);
  EXPECT_EQ(notFailed, 0);
  XCloseDisplay(sound);
  XCloseDisplay(failing);
}

}  // namespace
}  // namespace chatglot
