#include "tests/support/uinput_keyboard.h"

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utf8.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace chatglot::test {

using namespace std::chrono_literals;

namespace {

// A person's pace: a key is down about 30 ms, the next comes 30 ms later.
constexpr auto kHeld = 30ms;
constexpr auto kBetween = 30ms;

const std::map<std::string_view, unsigned> kNamedKeys = {
    {"Key.alt_r", KEY_RIGHTALT}, {"Key.alt", KEY_LEFTALT},       {"Key.ctrl", KEY_LEFTCTRL},
    {"Key.ctrl_r", KEY_RIGHTCTRL}, {"Key.shift", KEY_LEFTSHIFT}, {"Key.shift_r", KEY_RIGHTSHIFT},
    {"Key.f8", KEY_F8},            {"Key.f9", KEY_F9},           {"Key.space", KEY_SPACE},
    {"Key.enter", KEY_ENTER},      {"Key.backspace", KEY_BACKSPACE}, {"Key.esc", KEY_ESC},
    {"Key.tab", KEY_TAB},          {"Key.left", KEY_LEFT},       {"Key.right", KEY_RIGHT},
};

std::string slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

std::string makeDirectory(const char* prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

UinputKeyboard::UinputKeyboard(const std::string& layout, const std::string& variant, const std::string& name)
    : context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {
  const xkb_rule_names names = {"evdev", "pc105", layout.c_str(), variant.c_str(), ""};
  keymap_.reset(xkb_keymap_new_from_names(context_.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!keymap_) throw std::runtime_error("no keymap for layout " + layout);
  libevdev* device = libevdev_new();
  libevdev_set_name(device, name.c_str());
  libevdev_set_id_bustype(device, BUS_USB);
  libevdev_set_id_vendor(device, 0x1234);
  libevdev_set_id_product(device, 0x5678);
  libevdev_enable_event_type(device, EV_KEY);
  for (unsigned code = KEY_ESC; code <= KEY_MICMUTE; ++code) libevdev_enable_event_code(device, EV_KEY, code, nullptr);
  libevdev_enable_event_type(device, EV_LED);
  for (unsigned led : {LED_NUML, LED_CAPSL, LED_SCROLLL}) libevdev_enable_event_code(device, EV_LED, led, nullptr);
  const int error = libevdev_uinput_create_from_device(device, LIBEVDEV_UINPUT_OPEN_MANAGED, &device_);
  libevdev_free(device);
  if (error != 0) throw std::runtime_error(std::string("cannot make the uinput keyboard: ") + std::strerror(-error));
  // udev names the node and tags it a keyboard; libinput takes it after that.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (devnode().empty() || ::access(devnode().c_str(), R_OK) != 0) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the uinput keyboard got no node");
    std::this_thread::sleep_for(10ms);
  }
}

UinputKeyboard::~UinputKeyboard() {
  if (device_ != nullptr) libevdev_uinput_destroy(device_);
}

std::string UinputKeyboard::devnode() const {
  const char* node = libevdev_uinput_get_devnode(device_);
  return node != nullptr ? node : "";
}

void UinputKeyboard::emit(unsigned code, int value) {
  libevdev_uinput_write_event(device_, EV_KEY, code, value);
  libevdev_uinput_write_event(device_, EV_SYN, SYN_REPORT, 0);
}

void UinputKeyboard::press(unsigned code) { emit(code, 1); }
void UinputKeyboard::release(unsigned code) { emit(code, 0); }

void UinputKeyboard::tap(unsigned code) {
  press(code);
  std::this_thread::sleep_for(kHeld);
  release(code);
  std::this_thread::sleep_for(kBetween);
}

void UinputKeyboard::tap(std::string_view keyText) {
  const auto named = kNamedKeys.find(keyText);
  if (named == kNamedKeys.end()) throw std::runtime_error("no key for " + std::string(keyText));
  tap(named->second);
}

void UinputKeyboard::tapKeysym(xkb_keysym_t keysym) {
  // Levels 1 to 4 of the first layout: nothing, Shift, AltGr, both.
  const std::vector<unsigned> modifiers[] = {{}, {KEY_LEFTSHIFT}, {KEY_RIGHTALT}, {KEY_LEFTSHIFT, KEY_RIGHTALT}};
  for (const auto& held : modifiers) {
    for (xkb_keycode_t keycode = 9; keycode < 256; ++keycode) {
      xkb_state* state = xkb_state_new(keymap_.get());
      for (unsigned modifier : held) xkb_state_update_key(state, modifier + 8, XKB_KEY_DOWN);
      const bool gives = xkb_state_key_get_one_sym(state, keycode) == keysym;
      xkb_state_unref(state);
      if (!gives) continue;
      for (unsigned modifier : held) {
        press(modifier);
        std::this_thread::sleep_for(kBetween);
      }
      tap(keycode - 8);
      for (auto m = held.rbegin(); m != held.rend(); ++m) {
        release(*m);
        std::this_thread::sleep_for(kBetween);
      }
      return;
    }
  }
  throw std::runtime_error("the layout has no key for keysym " + std::to_string(keysym));
}

void UinputKeyboard::type(std::string_view text) {
  for (auto it = text.begin(); it != text.end();) {
    const auto c = static_cast<char32_t>(utf8::next(it, text.end()));
    if (c == U' ')
      tap(KEY_SPACE);
    else if (c == U'\n')
      tap(KEY_ENTER);
    else
      tapKeysym(xkb_utf32_to_keysym(c));
  }
}

NativeCompositor::NativeCompositor(Kind kind, const std::string& layout, bool xwayland)
    : runtimeDirectory_(makeDirectory("chatglot-wl")) {
  const std::string dir = runtimeDirectory_;
  std::vector<std::string> argv;
  std::vector<std::string> environment = {"PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin", "HOME=" + dir,
                                          "XDG_RUNTIME_DIR=" + dir, "LANG=C.UTF-8"};
  if (kind == Kind::weston) {
    std::ofstream(dir + "/weston.ini") << "[core]\nidle-time=0\n[keyboard]\nkeymap_layout=" << layout << "\n";
    argv = {"weston", "--backend=drm-backend.so", "--tty=2", "--use-pixman", "--shell=kiosk-shell.so",
            "--config=" + dir + "/weston.ini", "--socket=" + socket_, "--log=" + dir + "/compositor.log"};
    if (xwayland) argv.push_back("--xwayland");
  } else {
    // sway refuses to run as root; seatd (started by the VM's run script)
    // hands the nobody user the devices.
    std::ofstream(dir + "/sway.conf") << "output * bg #202020 solid_color\ndefault_border none\n"
                                      << "input * xkb_layout " << layout << "\n";
    ::chown(dir.c_str(), 65534, 65534);
    ::chmod((dir + "/sway.conf").c_str(), 0644);
    argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sway", "-c", dir + "/sway.conf"};
    for (const char* variable : {"LIBSEAT_BACKEND=seatd", "WLR_BACKENDS=headless,libinput", "WLR_LIBINPUT_NO_DEVICES=1",
                                 "WLR_RENDERER=pixman", "WLR_HEADLESS_OUTPUTS=1", "WAYLAND_DISPLAY="})
      environment.emplace_back(variable);
  }
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out = dir + "/compositor.out";
  pid_ = ::fork();
  if (pid_ == 0) {
    std::FILE* file = std::fopen(out.c_str(), "w");
    if (file != nullptr) {
      ::dup2(fileno(file), 1);
      ::dup2(fileno(file), 2);
    }
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  // sway picks its socket's name itself: the first wayland-N.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_socket() && name.starts_with("wayland-")) socket_ = name;
    }
    if (std::filesystem::exists(dir + "/" + socket_) && std::filesystem::is_socket(dir + "/" + socket_)) break;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_ || std::chrono::steady_clock::now() > deadline) {
      pid_ = -1;
      throw std::runtime_error("the compositor did not start:\n" + log());
    }
    std::this_thread::sleep_for(20ms);
  }
  // Weston names the display it reserved for Xwayland in its log.
  static const std::regex kXwayland("xserver listening on display (:[0-9]+)");
  while (xwayland && xwaylandDisplay_.empty()) {
    std::smatch match;
    const std::string text = log();
    if (std::regex_search(text, match, kXwayland)) xwaylandDisplay_ = match[1];
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("Weston started no Xwayland:\n" + log());
    std::this_thread::sleep_for(20ms);
  }
}

NativeCompositor::~NativeCompositor() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  std::filesystem::remove_all(runtimeDirectory_);
}

std::string NativeCompositor::log() const {
  return slurp(runtimeDirectory_ + "/compositor.out") + slurp(runtimeDirectory_ + "/compositor.log");
}

}  // namespace chatglot::test
