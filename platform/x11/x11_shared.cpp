#include "platform/x11/x11_shared.h"

#include <X11/Xlib-xcb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "platform/failure.h"

namespace chatglot::platform::x11 {

void OwnKeystrokes::setListening(bool listening) {
  std::lock_guard lock(mutex_);
  listening_ = listening;
  if (!listening) pending_.clear();
}

void OwnKeystrokes::sent(unsigned keycode) {
  std::lock_guard lock(mutex_);
  if (listening_) ++pending_[keycode];
}

bool OwnKeystrokes::consume(unsigned keycode) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(keycode);
  if (it == pending_.end()) return false;
  if (--it->second == 0) pending_.erase(it);
  return true;
}

OwnKeystrokes& ownKeystrokes() {
  static OwnKeystrokes instance;
  return instance;
}

namespace {

std::mutex restorerMutex;
std::function<void(Display*)> keymapRestorer;

int onIoError(Display* display) {
  // The listener reads two connections on two threads: when the server goes,
  // both can break at once, and one line is enough.
  static std::atomic_flag reported;
  if (reported.test_and_set())
    for (;;) ::pause();  // until the first one's _exit
  static const char message[] =
      "chatglot: lost the connection to the X display (the X session ended or the server stopped); start "
      "chatglot again in your new session.\n";
  [[maybe_unused]] auto written = ::write(2, message, sizeof message - 1);
  restoreKeymapNow(display);
  ::_exit(1);
}

}  // namespace

void setKeymapRestorer(std::function<void(Display*)> restorer) {
  std::lock_guard lock(restorerMutex);
  keymapRestorer = std::move(restorer);
}

void restoreKeymapNow(Display* failing) noexcept {
  std::function<void(Display*)> restorer;
  {
    std::lock_guard lock(restorerMutex);
    restorer = keymapRestorer;
  }
  if (!restorer) return;
  try {
    restorer(failing);
  } catch (...) {
  }
}

void throwLayoutUnreadable(Display* display, const char* message) {
  // The next request on a broken connection ends in onIoError.
  if (xcb_connection_has_error(XGetXCBConnection(display))) XSync(display, False);
  throw Failure(message);
}

std::string displayName() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0')
    throw Failure("no X display: DISPLAY is not set. chatglot needs an X11 session; start it from a terminal of your desktop.");
  return name;
}

Display* openDisplay() {
  const std::string name = displayName();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr)
    throw Failure("cannot open the X display \"" + name +
                  "\". chatglot needs a running X11 session; start it from a terminal of your desktop.");
  return display;
}

void installIoErrorHandler() { XSetIOErrorHandler(onIoError); }

}  // namespace chatglot::platform::x11
