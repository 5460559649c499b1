#include "platform/evdev/evdev_listener.h"

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <libudev.h>
#include <poll.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/evdev/evdev_key_text.h"
#include "platform/evdev/own_device.h"
#include "platform/failure.h"
#include "platform/posix/listener_thread.h"
#include "platform/stop_signal.h"
#include "platform/wayland/compositor_keymap.h"
#include "platform/x11/x11_key_text.h"
#include "platform/x11/x11_dead_key_flag.h"

namespace chatglot::platform::evdev {

namespace {

template <typename T, auto Free>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Udev = std::unique_ptr<udev, Deleter<udev, udev_unref>>;
using UdevDevice = std::unique_ptr<udev_device, Deleter<udev_device, udev_device_unref>>;
using Monitor = std::unique_ptr<udev_monitor, Deleter<udev_monitor, udev_monitor_unref>>;
using Enumerate = std::unique_ptr<udev_enumerate, Deleter<udev_enumerate, udev_enumerate_unref>>;
using Context = std::unique_ptr<xkb_context, Deleter<xkb_context, xkb_context_unref>>;
using Keymap = std::unique_ptr<xkb_keymap, Deleter<xkb_keymap, xkb_keymap_unref>>;
using ComposeTable = std::unique_ptr<xkb_compose_table, Deleter<xkb_compose_table, xkb_compose_table_unref>>;
using Evdev = std::unique_ptr<libevdev, Deleter<libevdev, libevdev_free>>;

// An event node that may be a keyboard: udev says so, or (no udev rules
// ran, as in some containers) it has not said what it is.
bool mayBeKeyboard(udev_device* device) {
  const char* node = udev_device_get_devnode(device);
  const char* sysname = udev_device_get_sysname(device);
  if (node == nullptr || sysname == nullptr || !std::string_view(sysname).starts_with("event")) return false;
  // Ours, by the input device the node belongs to: even one we may not open.
  if (udev_device* input = udev_device_get_parent(device)) {
    const char* name = udev_device_get_sysattr_value(input, "name");
    const char* phys = udev_device_get_sysattr_value(input, "phys");
    if (isOwnDevice(name != nullptr ? name : "", phys != nullptr ? phys : "")) return false;
  }
  if (const char* keyboard = udev_device_get_property_value(device, "ID_INPUT_KEYBOARD"))
    return std::string_view(keyboard) == "1";
  return udev_device_get_property_value(device, "ID_INPUT") == nullptr;
}

// A keyboard one types text on: letters, space and Enter; not a power
// button or a remote's few keys.
bool typesText(libevdev* device) {
  for (unsigned int code : {KEY_A, KEY_Z, KEY_SPACE, KEY_ENTER})
    if (!libevdev_has_event_code(device, EV_KEY, code)) return false;
  return true;
}

struct Opened {
  int fd = -1;
  Evdev device;
  int error = 0;  // errno of a refused open
};

// Opens |node| for reading, never grabbing it; nullopt when it is no
// keyboard to read or is chatglot's own.
std::optional<Opened> openKeyboard(const char* node) {
  Opened opened;
  opened.fd = ::open(node, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (opened.fd < 0) {
    opened.error = errno;
    return opened;
  }
  libevdev* device = nullptr;
  if (libevdev_new_from_fd(opened.fd, &device) != 0) {
    ::close(opened.fd);
    return std::nullopt;
  }
  opened.device.reset(device);
  const char* name = libevdev_get_name(device);
  const char* phys = libevdev_get_phys(device);
  if (!typesText(device) || isOwnDevice(name != nullptr ? name : "", phys != nullptr ? phys : "")) {
    opened.device.reset();
    ::close(opened.fd);
    return std::nullopt;
  }
  return opened;
}

template <typename Each>
void forEachInputDevice(udev* context, Each each) {
  Enumerate enumerate(udev_enumerate_new(context));
  if (!enumerate) return;
  udev_enumerate_add_match_subsystem(enumerate.get(), "input");
  udev_enumerate_scan_devices(enumerate.get());
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
    UdevDevice device(udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
    if (device && mayBeKeyboard(device.get())) each(device.get());
  }
}

class EvdevListener final : public KeyListener {
 public:
  EvdevListener() {
    if (::pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0)
      throw Failure("cannot set up the keyboard listener (out of file descriptors); close some programs and start chatglot again.");
    udev_.reset(udev_new());
    if (udev_) monitor_.reset(udev_monitor_new_from_netlink(udev_.get(), "udev"));
    if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_.get(), "input", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_.get()) < 0)
      throw Failure("cannot follow the keyboards plugged in (udev); start chatglot again.");
    // Listening before the scan: a keyboard plugged in between is not missed.
    forEachInputDevice(udev_.get(), [this](udev_device* device) { add(device); });
    if (devices_.empty())
      throw Failure("chatglot cannot read any keyboard's device in /dev/input; add yourself to the input group "
                    "(scripts/setup.sh offers it) and log in again.");
    loadKeymap();
  }

  ~EvdevListener() override {
    stop();
    for (auto& [node, device] : devices_) ::close(device.fd);
    for (int fd : wakeFds_)
      if (fd >= 0) ::close(fd);
  }

  EvdevListener(const EvdevListener&) = delete;
  EvdevListener& operator=(const EvdevListener&) = delete;

  void start(PressHandler onPress, ReleaseHandler onRelease) override {
    if (!thread_.canStart()) return;
    onPress_ = std::move(onPress);
    onRelease_ = std::move(onRelease);
    thread_.start([this] { loop(); }, [] { x11::setDeadKeyPending(false); });
  }

  void wait() override { thread_.wait(); }

  void stop() noexcept override { thread_.stop(wakeFds_[1]); }

 private:
  struct Device {
    int fd;
    Evdev device;
  };

  void add(udev_device* udevDevice) {
    const char* node = udev_device_get_devnode(udevDevice);
    if (node == nullptr || devices_.contains(node)) return;
    if (auto opened = openKeyboard(node); opened && opened->fd >= 0) {
      devices_.emplace(node, Device{opened->fd, std::move(opened->device)});
      // Caps Lock and Num Lock as the first keyboard's LEDs show them.
      if (devices_.size() == 1) {
        capsLock_ = libevdev_get_event_value(devices_.begin()->second.device.get(), EV_LED, LED_CAPSL) != 0;
        numLock_ = libevdev_get_event_value(devices_.begin()->second.device.get(), EV_LED, LED_NUML) != 0;
      }
    }
  }

  void remove(const char* node) {
    if (node == nullptr) return;
    if (const auto found = devices_.find(node); found != devices_.end()) {
      ::close(found->second.fd);
      devices_.erase(found);
    }
  }

  // The compositor's keymap, or the system's configured layout where no
  // compositor answers.
  void loadKeymap() {
    context_.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context_) throw Failure("cannot read the keyboard layout (libxkbcommon failed); start chatglot again.");
    compositor_ = CompositorKeymap::connect();
    if (compositor_) compositor_->roundTrip();
    Keymap keymap;
    if (compositor_ && !compositor_->keymapText().empty()) {
      keymap.reset(xkb_keymap_new_from_string(context_.get(), compositor_->keymapText().c_str(),
                                              XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
      generation_ = compositor_->generation();
    }
    if (!keymap) {
      const ConfiguredLayout layout = configuredLayout();
      const xkb_rule_names names = layout.names();
      keymap.reset(xkb_keymap_new_from_names(context_.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    }
    if (!keymap) throw Failure("cannot read the keyboard layout from the compositor or /etc/default/keyboard; start chatglot again.");
    ComposeTable table(xkb_compose_table_new_from_locale(context_.get(), x11::composeLocale(), XKB_COMPOSE_COMPILE_NO_FLAGS));
    reader_.emplace(keymap.get(), table.get(), repeatInfo());
    reader_->setLocks(capsLock_, numLock_);
  }

  RepeatInfo repeatInfo() const {
    if (!compositor_) return {};
    return {compositor_->repeatRate(), compositor_->repeatDelayMs()};
  }

  // After the compositor spoke: a new keymap, new repeat settings.
  void followCompositor() {
    compositor_->dispatch();
    reader_->setRepeat(repeatInfo());
    if (compositor_->generation() == generation_) return;
    generation_ = compositor_->generation();
    Keymap keymap(xkb_keymap_new_from_string(context_.get(), compositor_->keymapText().c_str(),
                                             XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (keymap) {
      reader_->setKeymap(keymap.get());
      return;
    }
    static const char message[] =
        "chatglot: cannot read the compositor's new keyboard layout; keys are still read with the previous one. "
        "Set or switch the layout again to have it read anew.\n";
    [[maybe_unused]] auto written = ::write(2, message, sizeof message - 1);
  }

  void followHotplug() {
    while (UdevDevice device{udev_monitor_receive_device(monitor_.get())}) {
      const char* action = udev_device_get_action(device.get());
      if (action == nullptr) continue;
      const std::string_view what = action;
      if (what == "add" && mayBeKeyboard(device.get())) add(device.get());
      if (what == "remove") remove(udev_device_get_devnode(device.get()));
    }
  }

  bool stopAsked() const { return thread_.stopAsked(); }

  void loop() {
    std::vector<pollfd> fds;
    std::vector<std::string> nodes;  // of fds[fixed...]
    constexpr std::size_t fixed = 4;
    while (!stopAsked()) {
      fds.assign({{stopFd(), POLLIN, 0},
                  {wakeFds_[0], POLLIN, 0},
                  {udev_monitor_get_fd(monitor_.get()), POLLIN, 0},
                  {compositor_ && !compositor_->lost() ? compositor_->fd() : -1, POLLIN, 0}});
      nodes.clear();
      for (const auto& [node, device] : devices_) {
        fds.push_back({device.fd, POLLIN, 0});
        nodes.push_back(node);
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        throw Failure("the keyboard listener could not wait for key presses; start chatglot again.");
      }
      if (fds[0].revents != 0 || fds[1].revents != 0) return;
      if (fds[3].revents != 0) followCompositor();
      for (std::size_t i = fixed; i < fds.size(); ++i)
        if (fds[i].revents != 0) {
          read(nodes[i - fixed]);
          if (stopAsked()) return;
        }
      // Last: a device removed is forgotten after its last events.
      if (fds[2].revents != 0) followHotplug();
    }
  }

  void read(const std::string& node) {
    const auto found = devices_.find(node);
    if (found == devices_.end()) return;
    libevdev* device = found->second.device.get();
    input_event event;
    for (;;) {
      int status = libevdev_next_event(device, LIBEVDEV_READ_FLAG_NORMAL, &event);
      if (status == LIBEVDEV_READ_STATUS_SYNC) {
        // The kernel dropped events: libevdev brings the keys' state up to
        // date. Keys let go meanwhile are released; presses are lost.
        while (status == LIBEVDEV_READ_STATUS_SYNC) {
          if (event.type == EV_KEY && event.value == 0) handle(event);
          status = libevdev_next_event(device, LIBEVDEV_READ_FLAG_SYNC, &event);
        }
        continue;
      }
      if (status == LIBEVDEV_READ_STATUS_SUCCESS) {
        handle(event);
        if (stopAsked()) return;
        continue;
      }
      if (status == -EAGAIN) return;
      // Unplugged (ENODEV), or no longer readable.
      remove(node.c_str());
      return;
    }
  }

  void handle(const input_event& event) {
    if (event.type != EV_KEY) return;
    for (const KeyReport& report : reader_->event(event)) {
      if (report.press) {
        x11::setDeadKeyPending(reader_->deadKeyPending());
        onPress_(report.text);
        // A translation typed meanwhile took the pending dead key.
        if (reader_->deadKeyPending() && !x11::deadKeyPending()) reader_->forgetDeadKeys();
      } else if (onRelease_) {
        onRelease_(report.text);
      }
      if (stopAsked()) return;
    }
  }

  int wakeFds_[2] = {-1, -1};
  Udev udev_;
  Monitor monitor_;
  std::map<std::string, Device> devices_;  // by node
  bool capsLock_ = false, numLock_ = false;
  Context context_;
  std::unique_ptr<CompositorKeymap> compositor_;
  std::uint64_t generation_ = 0;
  std::optional<KeyTextReader> reader_;

  PressHandler onPress_;
  ReleaseHandler onRelease_;
  ListenerThread thread_;
};

}  // namespace

KeyboardAccess keyboardAccess() {
  KeyboardAccess access;
  Udev context(udev_new());
  if (!context) return access;
  forEachInputDevice(context.get(), [&](udev_device* device) {
    const char* node = udev_device_get_devnode(device);
    auto opened = openKeyboard(node);
    if (!opened) return;
    ++access.keyboards;
    if (opened->fd >= 0) {
      ++access.readable;
      ::close(opened->fd);
    } else if (access.denied.empty()) {
      access.denied = node;
    }
  });
  return access;
}

std::unique_ptr<KeyListener> newEvdevListener() { return std::make_unique<EvdevListener>(); }

}  // namespace chatglot::platform::evdev
