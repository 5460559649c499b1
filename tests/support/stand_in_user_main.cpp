// A stand-in user for a desktop's dialog (the RemoteDesktop portal's): taps
// the keysyms given (hex) through KWin's fake input, again every SECONDS,
// until it is ended. KWin lets it in only when a desktop file names it
// (scripts/ci-xwayland-ei.sh writes one).
//   chatglot_stand_in_user SECONDS KEYSYM...   e.g. 1.5 0xff0d (Return)
#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "kwin-fake-input-client-protocol.h"

namespace {

org_kde_kwin_fake_input* fakeInput = nullptr;

void global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 6)
    fakeInput =
        static_cast<org_kde_kwin_fake_input*>(wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 6));
}
void globalRemove(void*, wl_registry*, uint32_t) {}
constexpr wl_registry_listener registryListener{global, globalRemove};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const double seconds = std::atof(argv[1]);
  std::vector<uint32_t> keysyms;
  for (int i = 2; i < argc; ++i) keysyms.push_back(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 0)));
  // KWin may read the desktop file a moment after it was written: asked
  // again for up to ten seconds.
  wl_display* display = nullptr;
  for (int attempt = 0; attempt < 50 && fakeInput == nullptr; ++attempt) {
    if (display != nullptr) {
      wl_display_disconnect(display);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    display = wl_display_connect(nullptr);
    if (display == nullptr) return 1;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, nullptr);
    wl_display_roundtrip(display);
  }
  if (fakeInput == nullptr) {
    std::fputs("chatglot_stand_in_user: KWin does not advertise its fake input to this program\n", stderr);
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(fakeInput, "chatglot tests", "answers a dialog");
  for (;;) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    for (uint32_t keysym : keysyms) {
      org_kde_kwin_fake_input_keyboard_keysym(fakeInput, keysym, 1);
      org_kde_kwin_fake_input_keyboard_keysym(fakeInput, keysym, 0);
    }
    if (wl_display_roundtrip(display) < 0) return 1;
    std::printf("pressed\n");
    std::fflush(stdout);
  }
}
