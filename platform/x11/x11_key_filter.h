#pragma once

// Which recorded key events the X11 listener reports: our own synthesised
// presses and their repeats are left out, the user's repeats are told apart.
// No X connection here: the listener's reader thread decodes, this decides.

#include <bitset>
#include <cstdint>
#include <optional>

namespace chatglot::platform::x11 {

// A key event as the X server processed it, recorded before any delivery, so
// another client's grab hides nothing and the server's own auto-repeat
// presses are among them. The core event of the master keyboard carries the
// modifiers and group of its moment; the XInput 1 press (or release) of the
// slave device, recorded just before it, names the device it came from.
struct RecordedKey {
  bool core = false;
  bool press = false;
  std::uint8_t keycode = 0;
  std::uint16_t state = 0;
  int device = 0;
};

constexpr std::size_t kWireEventSize = 32;

// One recorded wire event (kWireEventSize bytes, |swapped| when the server's
// byte order is not ours); nullopt for events other than key events.
std::optional<RecordedKey> decodeRecorded(const unsigned char* event, bool swapped, int xiEventBase);

class KeyFilter {
 public:
  // |own|: our synthesiser's press; |release|: the user's key came up.
  enum class Report { nothing, press, repeat, release, own };

  // The device press recorded before its core event: |ours| when our own
  // synthesiser sent it through the XTEST device.
  void devicePress(unsigned keycode, bool ours);

  // A core event: whether to report it, and as a press, a repeat or a
  // release.
  Report core(unsigned keycode, bool press);

 private:
  std::bitset<256> down_, ownDown_;
  int ownNext_ = -1;  // the keycode whose next core press is ours
};

}  // namespace chatglot::platform::x11
