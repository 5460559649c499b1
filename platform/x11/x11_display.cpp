#include "platform/x11/x11_display.h"

#include <X11/extensions/XInput2.h>

#include <cstdlib>
#include <string_view>

#include "platform/failure.h"

namespace chatglot::platform::x11 {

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

}  // namespace chatglot::platform::x11
