#include "platform/x11/x11_key_filter.h"

#include <X11/X.h>
#include <X11/extensions/XIproto.h>

#include <cstring>
#include <utility>

namespace chatglot::platform::x11 {

std::optional<RecordedKey> decodeRecorded(const unsigned char* event, bool swapped, int xiEventBase) {
  const int type = event[0] & 0x7f;
  RecordedKey recorded;
  recorded.keycode = event[1];
  std::memcpy(&recorded.state, event + 28, sizeof recorded.state);
  if (swapped) recorded.state = static_cast<std::uint16_t>(recorded.state << 8 | recorded.state >> 8);
  if (type == KeyPress || type == KeyRelease) {
    recorded.core = true;
    recorded.press = type == KeyPress;
  } else if (type == xiEventBase + XI_DeviceKeyPress || type == xiEventBase + XI_DeviceKeyRelease) {
    recorded.press = type == xiEventBase + XI_DeviceKeyPress;
    recorded.device = event[31] & 0x7f;
  } else {
    return std::nullopt;
  }
  return recorded;
}

void KeyFilter::devicePress(unsigned keycode, bool ours) { ownNext_ = ours ? static_cast<int>(keycode) : -1; }

KeyFilter::Report KeyFilter::core(unsigned keycode, bool press) {
  keycode &= 0xff;
  const bool ours = std::exchange(ownNext_, -1) == static_cast<int>(keycode);
  if (!press) {
    const bool ownKey = ownDown_.test(keycode);
    down_.reset(keycode);
    ownDown_.reset(keycode);
    return ownKey ? Report::nothing : Report::release;
  }
  // A press of a key that is down is the server's auto-repeat; it belongs
  // to whoever pressed the key.
  const bool repeat = down_.test(keycode);
  down_.set(keycode);
  if (ours) ownDown_.set(keycode);
  if (ours) return Report::own;
  if (repeat && ownDown_.test(keycode)) return Report::nothing;
  return repeat ? Report::repeat : Report::press;
}

}  // namespace chatglot::platform::x11
