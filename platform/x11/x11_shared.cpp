#include "platform/x11/x11_shared.h"

#include <X11/Xlib-xcb.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "platform/failure.h"

namespace chatglot::platform::x11 {

void OwnKeystrokes::setListening(bool listening) {
  std::lock_guard lock(mutex_);
  listening_ = listening;
  if (!listening) pending_.clear();
}

void OwnKeystrokes::sent(unsigned keycode) {
  std::lock_guard lock(mutex_);
  if (listening_) pending_.push_back(keycode);
}

bool OwnKeystrokes::consume(unsigned keycode) {
  std::lock_guard lock(mutex_);
  auto it = std::find(pending_.begin(), pending_.end(), keycode);
  if (it == pending_.end()) return false;
  pending_.erase(it);
  return true;
}

bool OwnKeystrokes::consumeReturned(unsigned keycode) {
  std::lock_guard lock(mutex_);
  if (pending_.empty() || pending_.front() != keycode) return false;
  pending_.pop_front();
  return true;
}

void OwnKeystrokes::forgetNewest(std::size_t count) {
  std::lock_guard lock(mutex_);
  pending_.resize(pending_.size() - std::min(count, pending_.size()));
}

OwnKeystrokes& ownKeystrokes() {
  static OwnKeystrokes instance;
  return instance;
}

namespace {
std::atomic<bool> deadKeyPendingFlag{false};
}  // namespace

void setDeadKeyPending(bool pending) { deadKeyPendingFlag = pending; }
bool takeDeadKeyPending() { return deadKeyPendingFlag.exchange(false); }
bool deadKeyPending() { return deadKeyPendingFlag.load(); }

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

// The first error of each trap since it was set, per connection, innermost
// last.
struct Trapped {
  unsigned long fromSerial = 0;
  std::optional<XErrorEvent> first;
};
std::mutex trapsMutex;
std::map<Display*, std::vector<Trapped>> traps;

// Xlib's default handler prints and exits from inside Xlib, on whichever
// thread read the error. Here an error is only recorded, for the traps of its
// connection; one of a request nobody checks is dropped.
int onXError(Display* display, XErrorEvent* event) {
  std::lock_guard lock(trapsMutex);
  auto found = traps.find(display);
  if (found == traps.end()) return 0;
  for (auto& trap : found->second)
    if (!trap.first && event->serial >= trap.fromSerial) trap.first = *event;
  return 0;
}

}  // namespace

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  const unsigned long from = NextRequest(display);
  std::lock_guard lock(trapsMutex);
  traps[display].push_back(Trapped{from, std::nullopt});
}

ErrorTrap::~ErrorTrap() {
  std::lock_guard lock(trapsMutex);
  auto found = traps.find(display_);
  found->second.pop_back();
  if (found->second.empty()) traps.erase(found);
}

std::optional<std::string> ErrorTrap::error() {
  XSync(display_, False);
  std::optional<XErrorEvent> first;
  {
    std::lock_guard lock(trapsMutex);
    first = traps[display_].back().first;
  }
  if (!first) return std::nullopt;
  char name[80] = {};
  XGetErrorText(display_, first->error_code, name, sizeof name);
  return std::string(name);
}

void ErrorTrap::throwIfFailed(const std::string& what, const std::string& whatToDo) {
  if (const auto name = error()) throw Failure(what + " (" + *name + "); " + whatToDo);
}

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

KeyboardDevices keyboardDevices(Display* display) {
  KeyboardDevices ids;
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
  constexpr std::string_view suffix = " XTEST keyboard";
  for (int i = 0; i < count; ++i) {
    const std::string_view name = devices[i].name != nullptr ? devices[i].name : "";
    if (devices[i].use == XISlaveKeyboard && name.ends_with(suffix)) ids.xtest.insert(devices[i].deviceid);
    if (devices[i].use == XIMasterKeyboard) ids.masters.insert(devices[i].deviceid);
  }
  XIFreeDeviceInfo(devices);
  return ids;
}

bool isXwayland(Display* display) {
  int opcode = 0, event = 0, error = 0;
  return XQueryExtension(display, "XWAYLAND", &opcode, &event, &error) != 0;
}

void installErrorHandlers() {
  XSetIOErrorHandler(onIoError);
  XSetErrorHandler(onXError);
}

}  // namespace chatglot::platform::x11
