#include "platform/wayland/compositor_keymap.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

namespace chatglot::platform {

struct CompositorKeymap::Wayland {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  std::uint32_t seatName = 0;
  std::uint32_t seatVersion = 0;
  wl_keyboard* keyboard = nullptr;
  bool capabilitiesKnown = false;
  bool keymapCame = false;
  bool lost = false;
  std::string text;
  std::uint64_t generation = 0;
  // Until the compositor says otherwise: the defaults of most of them.
  int rate = 25, delay = 600;

  ~Wayland() {
    if (keyboard != nullptr) releaseKeyboard();
    if (seat != nullptr) {
      if (seatVersion >= WL_SEAT_RELEASE_SINCE_VERSION)
        wl_seat_release(seat);
      else
        wl_seat_destroy(seat);
    }
    if (registry != nullptr) wl_registry_destroy(registry);
    if (display != nullptr) wl_display_disconnect(display);
  }

  void releaseKeyboard() {
    if (seatVersion >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
      wl_keyboard_release(keyboard);
    else
      wl_keyboard_destroy(keyboard);
    keyboard = nullptr;
  }

  void takeKeymap(std::uint32_t format, int fd, std::uint32_t size) {
    keymapCame = true;
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0) {
      ::close(fd);
      return;
    }
    // Private: from seat version 7 the compositor may share one read-only
    // file with every client.
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (data == MAP_FAILED) return;
    const char* bytes = static_cast<const char*>(data);
    std::string next(bytes, ::strnlen(bytes, size));
    ::munmap(data, size);
    // wlroots sends the keymap again whenever another keyboard types.
    if (next.empty() || next == text) return;
    text = std::move(next);
    ++generation;
  }

  static void keymap(void* self, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
    static_cast<Wayland*>(self)->takeKeymap(format, fd, size);
  }
  static void enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
  static void leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
  static void key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
  static void modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint32_t) {}
  static void repeatInfo(void* self, wl_keyboard*, std::int32_t rate, std::int32_t delay) {
    auto* wayland = static_cast<Wayland*>(self);
    wayland->rate = std::max(rate, 0);
    wayland->delay = std::max(delay, 0);
  }
  static constexpr wl_keyboard_listener keyboardListener = {keymap, enter, leave, key, modifiers, repeatInfo};

  static void capabilities(void* self, wl_seat* seat, std::uint32_t caps) {
    auto* wayland = static_cast<Wayland*>(self);
    wayland->capabilitiesKnown = true;
    const bool hasKeyboard = (caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
    if (hasKeyboard && wayland->keyboard == nullptr) {
      wayland->keyboard = wl_seat_get_keyboard(seat);
      wl_keyboard_add_listener(wayland->keyboard, &keyboardListener, wayland);
    } else if (!hasKeyboard && wayland->keyboard != nullptr) {
      // The last keymap stays: the next keyboard plugged in is likely read
      // with it, and it comes again then.
      wayland->releaseKeyboard();
    }
  }
  static void seatName_(void*, wl_seat*, const char*) {}
  static constexpr wl_seat_listener seatListener = {capabilities, seatName_};

  static void global(void* self, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    auto* wayland = static_cast<Wayland*>(self);
    // The first seat: desktops have one.
    if (wayland->seat != nullptr || std::string_view(interface) != wl_seat_interface.name) return;
    wayland->seatVersion = std::min<std::uint32_t>(version, 7);
    wayland->seatName = name;
    wayland->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, wayland->seatVersion));
    wl_seat_add_listener(wayland->seat, &seatListener, wayland);
  }
  static void globalRemove(void* self, wl_registry*, std::uint32_t name) {
    auto* wayland = static_cast<Wayland*>(self);
    if (wayland->seat == nullptr || name != wayland->seatName) return;
    if (wayland->keyboard != nullptr) wayland->releaseKeyboard();
    wl_seat_destroy(wayland->seat);
    wayland->seat = nullptr;
  }
  static constexpr wl_registry_listener registryListener = {global, globalRemove};
};

std::unique_ptr<CompositorKeymap> CompositorKeymap::connect() {
  // libwayland would say on stderr that XDG_RUNTIME_DIR is missing; that is
  // no compositor to ask.
  const char* socket = std::getenv("WAYLAND_DISPLAY");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const bool absolute = socket != nullptr && socket[0] == '/';
  if (std::getenv("WAYLAND_SOCKET") == nullptr && !absolute && (runtime == nullptr || *runtime == '\0')) return nullptr;
  auto wayland = std::make_unique<Wayland>();
  // WAYLAND_DISPLAY, or wayland-0 when unset; WAYLAND_SOCKET too.
  wayland->display = wl_display_connect(nullptr);
  if (wayland->display == nullptr) return nullptr;
  wayland->registry = wl_display_get_registry(wayland->display);
  wl_registry_add_listener(wayland->registry, &Wayland::registryListener, wayland.get());
  if (wl_display_flush(wayland->display) < 0 && errno != EAGAIN) return nullptr;
  return std::unique_ptr<CompositorKeymap>(new CompositorKeymap(std::move(wayland)));
}

CompositorKeymap::CompositorKeymap(std::unique_ptr<Wayland> wayland) : wayland_(std::move(wayland)) {}
CompositorKeymap::~CompositorKeymap() = default;

int CompositorKeymap::fd() const { return wl_display_get_fd(wayland_->display); }

void CompositorKeymap::dispatch() {
  if (wayland_->lost) return;
  wl_display* display = wayland_->display;
  while (wl_display_prepare_read(display) != 0)
    if (wl_display_dispatch_pending(display) < 0) {
      wayland_->lost = true;
      return;
    }
  if (wl_display_flush(display) < 0 && errno != EAGAIN) {
    wl_display_cancel_read(display);
    wayland_->lost = true;
    return;
  }
  pollfd readable = {wl_display_get_fd(display), POLLIN, 0};
  if (::poll(&readable, 1, 0) > 0) {
    if (wl_display_read_events(display) < 0) {
      wayland_->lost = true;
      return;
    }
  } else {
    wl_display_cancel_read(display);
  }
  if (wl_display_dispatch_pending(display) < 0) wayland_->lost = true;
}

void CompositorKeymap::roundTrip() {
  // The registry, then the seat's capabilities, then the keymap: each needs
  // the answer before it. A few more for compositors that send late.
  for (int round = 0; round < 6 && !wayland_->lost; ++round) {
    if (wl_display_roundtrip(wayland_->display) < 0) {
      wayland_->lost = true;
      return;
    }
    if (wayland_->keymapCame) return;
    if (round >= 1 && wayland_->seat == nullptr) return;
    if (round >= 2 && wayland_->capabilitiesKnown && wayland_->keyboard == nullptr) return;
  }
}

const std::string& CompositorKeymap::keymapText() const { return wayland_->text; }
std::uint64_t CompositorKeymap::generation() const { return wayland_->generation; }
int CompositorKeymap::repeatRate() const { return wayland_->rate; }
int CompositorKeymap::repeatDelayMs() const { return wayland_->delay; }
bool CompositorKeymap::lost() const { return wayland_->lost; }

namespace {

const char* orNull(const std::string& value) { return value.empty() ? nullptr : value.c_str(); }

// A shell word as /etc/default/keyboard writes one: quoted or bare.
std::string unquote(std::string_view value) {
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.remove_suffix(1);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    return std::string(value.substr(1, value.size() - 2));
  if (const auto comment = value.find(" #"); comment != std::string_view::npos) value = value.substr(0, comment);
  return std::string(value);
}

}  // namespace

xkb_rule_names ConfiguredLayout::names() const {
  return {orNull(rules), orNull(model), orNull(layout), orNull(variant), orNull(options)};
}

ConfiguredLayout configuredLayout(std::istream& file) {
  ConfiguredLayout layout;
  std::string line;
  while (std::getline(file, line)) {
    std::string_view text = line;
    text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size()));
    if (text.starts_with("export ")) text.remove_prefix(7);
    const auto equals = text.find('=');
    if (text.starts_with('#') || equals == std::string_view::npos) continue;
    const std::string_view key = text.substr(0, equals);
    std::string value = unquote(text.substr(equals + 1));
    if (key == "XKBMODEL") layout.model = std::move(value);
    else if (key == "XKBLAYOUT") layout.layout = std::move(value);
    else if (key == "XKBVARIANT") layout.variant = std::move(value);
    else if (key == "XKBOPTIONS") layout.options = std::move(value);
  }
  return layout;
}

ConfiguredLayout configuredLayout() {
  std::ifstream file("/etc/default/keyboard");
  return configuredLayout(file);
}

}  // namespace chatglot::platform
