#include "platform/x11/x11_error_traps.h"

#include <X11/Xlib-xcb.h>

#include <atomic>
#include <map>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "platform/failure.h"
#include "platform/x11/x11_keymap_restorer.h"

namespace chatglot::platform::x11 {

namespace {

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

// The first error of each trap since it was set, per connection, innermost
// last.
struct Trapped {
  unsigned long fromSerial = 0;
  std::optional<XErrorEvent> first;
};
// Never destroyed, as the keymap restorer: a synthesiser destroyed among the
// statics at exit still traps its requests.
struct Traps {
  std::mutex mutex;
  std::map<Display*, std::vector<Trapped>> ofConnection;
};

Traps& traps() {
  static auto* const instance = new Traps;
  return *instance;
}

// Xlib's default handler prints and exits from inside Xlib, on whichever
// thread read the error. Here an error is only recorded, for the traps of its
// connection; one of a request nobody checks is dropped.
int onXError(Display* display, XErrorEvent* event) {
  std::lock_guard lock(traps().mutex);
  auto found = traps().ofConnection.find(display);
  if (found == traps().ofConnection.end()) return 0;
  for (auto& trap : found->second)
    if (!trap.first && event->serial >= trap.fromSerial) trap.first = *event;
  return 0;
}

}  // namespace

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  const unsigned long from = NextRequest(display);
  std::lock_guard lock(traps().mutex);
  traps().ofConnection[display].push_back(Trapped{from, std::nullopt});
}

ErrorTrap::~ErrorTrap() {
  std::lock_guard lock(traps().mutex);
  auto found = traps().ofConnection.find(display_);
  found->second.pop_back();
  if (found->second.empty()) traps().ofConnection.erase(found);
}

std::optional<std::string> ErrorTrap::error() {
  XSync(display_, False);
  std::optional<XErrorEvent> first;
  {
    std::lock_guard lock(traps().mutex);
    first = traps().ofConnection[display_].back().first;
  }
  if (!first) return std::nullopt;
  char name[80] = {};
  XGetErrorText(display_, first->error_code, name, sizeof name);
  return std::string(name);
}

void ErrorTrap::throwIfFailed(const std::string& what, const std::string& whatToDo) {
  if (const auto name = error()) throw Failure(what + " (" + *name + "); " + whatToDo);
}

void throwLayoutUnreadable(Display* display, const char* message) {
  // The next request on a broken connection ends in onIoError.
  if (xcb_connection_has_error(XGetXCBConnection(display))) XSync(display, False);
  throw Failure(message);
}

void installErrorHandlers() {
  XSetIOErrorHandler(onIoError);
  XSetErrorHandler(onXError);
}

}  // namespace chatglot::platform::x11
