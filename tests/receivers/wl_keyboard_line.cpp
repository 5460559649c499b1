// A chat line of raw Wayland: an xdg toplevel whose wl_keyboard is read with
// libxkbcommon, no toolkit and no text-input protocol, as a game engine of
// its own reads keys. It follows every keymap the compositor sends (KWin
// sends one for each keysym its layout lacks), takes the text of each press
// from the keymap in force then, and tracks the modifiers the compositor
// sends: Ctrl+A selects the whole line, Backspace erases the selection or the
// last character, a character replaces the selection.
//
// Prints "ready 0" once its surface has the keyboard focus, then answers one
// command per line on standard input: get, set <hex>, focus (answers "ok",
// nothing to do: Wayland gives no client the focus), when, keymaps (the
// keymaps it got so far); see tests/support/receivers.h.
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/receivers/line_protocol.h"
#include "xdg-shell-client-protocol.h"

using namespace chatglot::test;

namespace {

constexpr int kWidth = 400, kHeight = 60;

struct Line {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wmBase = nullptr;
  wl_seat* seat = nullptr;
  wl_keyboard* keyboard = nullptr;
  wl_surface* surface = nullptr;
  bool configured = false;
  bool focused = false;
  bool announced = false;
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
  long long keymaps = 0;
  std::string text;
  bool selected = false;
  long long changedAt = 0;

  void changed() { changedAt = nowMicros(); }

  void eraseLast() {
    if (selected) {
      text.clear();
      selected = false;
    }
    // Back to the start of the last UTF-8 sequence.
    while (!text.empty()) {
      const unsigned char last = static_cast<unsigned char>(text.back());
      text.pop_back();
      if ((last & 0xc0) != 0x80) break;
    }
    changed();
  }

  void key(uint32_t code) {
    if (state == nullptr) return;
    const xkb_keycode_t keycode = code + 8;
    const xkb_keysym_t keysym = xkb_state_key_get_one_sym(state, keycode);
    const bool ctrl = xkb_state_mod_name_is_active(state, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE) > 0;
    if (ctrl) {
      if (keysym == XKB_KEY_a || keysym == XKB_KEY_A) selected = !text.empty();
      return;
    }
    if (keysym == XKB_KEY_BackSpace) {
      eraseLast();
      return;
    }
    char utf8[64];
    const int length = xkb_state_key_get_utf8(state, keycode, utf8, sizeof utf8);
    if (length <= 0 || static_cast<unsigned char>(utf8[0]) < 0x20 || utf8[0] == 0x7f) return;
    if (selected) {
      text.clear();
      selected = false;
    }
    text.append(utf8, static_cast<size_t>(length));
    changed();
  }
};

Line line;

void announce() {
  if (line.announced || !line.focused || !line.configured) return;
  line.announced = true;
  answer("ready 0");
}

wl_buffer* solidBuffer() {
  const int stride = kWidth * 4, size = stride * kHeight;
  const int fd = memfd_create("chatglot-wl-keyboard-line", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, size) < 0) return nullptr;
  void* pixels = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels != MAP_FAILED) {
    auto* pixel = static_cast<uint32_t*>(pixels);
    for (int i = 0; i < kWidth * kHeight; ++i) pixel[i] = 0xff202830;
    munmap(pixels, static_cast<size_t>(size));
  }
  wl_shm_pool* pool = wl_shm_create_pool(line.shm, fd, size);
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, kWidth, kHeight, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  return buffer;
}

void ping(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener wmBaseListener{ping};

void surfaceConfigure(void*, xdg_surface* surface, uint32_t serial) {
  xdg_surface_ack_configure(surface, serial);
  if (!line.configured) {
    wl_surface_attach(line.surface, solidBuffer(), 0, 0);
    wl_surface_damage(line.surface, 0, 0, kWidth, kHeight);
    line.configured = true;
  }
  wl_surface_commit(line.surface);
  announce();
}
const xdg_surface_listener surfaceListener{surfaceConfigure};

void toplevelConfigure(void*, xdg_toplevel*, int32_t, int32_t, wl_array*) {}
void toplevelClose(void*, xdg_toplevel*) {}
void toplevelBounds(void*, xdg_toplevel*, int32_t, int32_t) {}
void toplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener toplevelListener{toplevelConfigure, toplevelClose, toplevelBounds, toplevelCapabilities};

void keymap(void*, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  ++line.keymaps;
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
    close(fd);
    return;
  }
  void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (text == MAP_FAILED) return;
  xkb_keymap* keymap = xkb_keymap_new_from_string(line.context, static_cast<const char*>(text),
                                                  XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  munmap(text, size);
  if (keymap == nullptr) return;
  if (line.state != nullptr) xkb_state_unref(line.state);
  if (line.keymap != nullptr) xkb_keymap_unref(line.keymap);
  line.keymap = keymap;
  line.state = xkb_state_new(keymap);
}
void enter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {
  line.focused = true;
  announce();
}
void leave(void*, wl_keyboard*, uint32_t, wl_surface*) { line.focused = false; }
void key(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t code, uint32_t state) {
  if (state == WL_KEYBOARD_KEY_STATE_PRESSED) line.key(code);
}
void modifiers(void*, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group) {
  if (line.state != nullptr) xkb_state_update_mask(line.state, depressed, latched, locked, 0, 0, group);
}
void repeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener keyboardListener{keymap, enter, leave, key, modifiers, repeatInfo};

void capabilities(void*, wl_seat* seat, uint32_t capabilities) {
  if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0 && line.keyboard == nullptr) {
    line.keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(line.keyboard, &keyboardListener, nullptr);
  }
}
void seatName(void*, wl_seat*, const char*) {}
const wl_seat_listener seatListener{capabilities, seatName};

void global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  if (std::strcmp(interface, wl_compositor_interface.name) == 0)
    line.compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
  else if (std::strcmp(interface, wl_shm_interface.name) == 0)
    line.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
    line.wmBase = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    xdg_wm_base_add_listener(line.wmBase, &wmBaseListener, nullptr);
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && line.seat == nullptr) {
    line.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, version < 5 ? version : 5));
    wl_seat_add_listener(line.seat, &seatListener, nullptr);
  }
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registryListener{global, globalRemove};

void command(const std::string& input) {
  const Command command(input);
  if (command.name == "get") {
    answer(line.text.empty() ? "-" : toHex(line.text));
  } else if (command.name == "set") {
    line.text = fromHex(command.argument);
    line.selected = false;
    line.changed();
    answer("ok");
  } else if (command.name == "focus") {
    answer("ok");
  } else if (command.name == "when") {
    answer(std::to_string(line.changedAt));
  } else if (command.name == "keymaps") {
    answer(std::to_string(line.keymaps));
  } else {
    answer("?");
  }
}

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "wl_keyboard_line: no Wayland display\n");
    return 2;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registryListener, nullptr);
  wl_display_roundtrip(display);
  if (line.compositor == nullptr || line.shm == nullptr || line.wmBase == nullptr || line.seat == nullptr) {
    std::fprintf(stderr, "wl_keyboard_line: the compositor lacks wl_compositor, wl_shm, xdg_wm_base or wl_seat\n");
    return 3;
  }
  line.surface = wl_compositor_create_surface(line.compositor);
  xdg_surface* surface = xdg_wm_base_get_xdg_surface(line.wmBase, line.surface);
  xdg_surface_add_listener(surface, &surfaceListener, nullptr);
  xdg_toplevel* toplevel = xdg_surface_get_toplevel(surface);
  xdg_toplevel_add_listener(toplevel, &toplevelListener, nullptr);
  xdg_toplevel_set_title(toplevel, "chatglot raw wl_keyboard line");
  wl_surface_commit(line.surface);

  std::string input;
  for (;;) {
    while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
    wl_display_flush(display);
    pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      wl_display_cancel_read(display);
      continue;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      if (wl_display_read_events(display) < 0) return 1;
    } else {
      wl_display_cancel_read(display);
    }
    if (wl_display_dispatch_pending(display) < 0) return 1;
    if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) return 1;
    if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      char buffer[4096];
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) return 0;
      input.append(buffer, static_cast<size_t>(n));
      for (size_t end; (end = input.find('\n')) != std::string::npos;) {
        command(input.substr(0, end));
        input.erase(0, end + 1);
      }
    }
  }
}
