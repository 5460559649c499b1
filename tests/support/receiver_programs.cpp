// The receivers built from tests/receivers/, apart from receivers.cpp so
// the programs that do not use them need not know where they are built.
#include "tests/support/receivers.h"

namespace chatglot::test {

namespace {

std::map<std::string, std::string> environmentOn(const std::string& display) {
  return {{"DISPLAY", display}, {"LC_ALL", "C.UTF-8"}, {"XMODIFIERS", "@im=none"}};
}

}  // namespace

QtLineEdit::QtLineEdit(const std::string& display)
    : LineProgram("Qt line edit", {CHATGLOT_QT_LINE_EDIT}, [&] {
        auto environment = environmentOn(display);
        environment["QT_QPA_PLATFORM"] = "xcb";
        environment["QT_IM_MODULE"] = "compose";
        environment["QT_ACCESSIBILITY"] = "0";
        return environment;
      }()) {}

TkEntry::TkEntry(const std::string& display)
    : LineProgram("Tk entry", {"/usr/bin/wish", CHATGLOT_SOURCE_DIR "/tests/receivers/tk_entry.tcl"},
                  environmentOn(display)) {}

SdlGameChat::SdlGameChat(const std::string& display)
    : LineProgram("SDL game-like chat", {CHATGLOT_SDL_GAME_CHAT}, [&] {
        auto environment = environmentOn(display);
        environment["SDL_VIDEODRIVER"] = "x11";
        environment["SDL_AUDIODRIVER"] = "dummy";
        return environment;
      }()) {}

long long SdlGameChat::dropped() { return std::stoll(command("dropped")); }

WaylandSdlGameChat::WaylandSdlGameChat(const std::string& waylandDisplay, const std::string& runtimeDirectory)
    : LineProgram("Wayland SDL game-like chat", {CHATGLOT_SDL_GAME_CHAT},
                  {{"DISPLAY", ""},
                   {"WAYLAND_DISPLAY", waylandDisplay},
                   {"XDG_RUNTIME_DIR", runtimeDirectory},
                   {"SDL_VIDEODRIVER", "wayland"},
                   {"SDL_AUDIODRIVER", "dummy"}}) {}

WaylandKeyboardLine::WaylandKeyboardLine(const std::string& waylandDisplay, const std::string& runtimeDirectory)
    : LineProgram("raw wl_keyboard line", {CHATGLOT_WL_KEYBOARD_LINE},
                  {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", waylandDisplay}, {"XDG_RUNTIME_DIR", runtimeDirectory}}) {}

long long WaylandKeyboardLine::keymaps() { return std::stoll(command("keymaps")); }

long long WaylandSdlGameChat::dropped() { return std::stoll(command("dropped")); }

template <typename R>
std::unique_ptr<Receiver> startOn(const std::string& display) {
  return std::make_unique<R>(display);
}

const std::vector<ReceiverKind>& receiverKinds() {
  static const std::vector<ReceiverKind> kinds = {
      {"GtkEntry", "ctrl+a", startOn<GtkEntry>},
      // Work for every event: its intake is slower than the plain entry's.
      {"GtkLoggingEntry", "ctrl+a",
       [](const std::string& display) -> std::unique_ptr<Receiver> { return std::make_unique<GtkEntry>(display, true); }},
      {"Xterm", "", startOn<XtermCat>},
      {"QtLineEdit", "ctrl+a", startOn<QtLineEdit>},
      {"TkEntry", "ctrl+/", startOn<TkEntry>},
      {"SdlGameChat", "ctrl+a", startOn<SdlGameChat>},
  };
  return kinds;
}

}  // namespace chatglot::test
