#pragma once

// Real applications that receive synthesised keys on a test's X server.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace chatglot::test {

// A child process with its standard input and output on pipes; killed by PID.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void writeLine(const std::string& line);
  // One line of output without its line feed; throws after |timeout|.
  std::string readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Its wait status once it has ended, or -1 after |timeout|.
  int waitForExit(std::chrono::milliseconds timeout);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// Gives |window| the keyboard focus; no window manager needed.
void focusWindow(const std::string& display, unsigned long window);
// The window that has the input focus there now.
unsigned long focusedWindow(const std::string& display);

// Something keys can be typed into and its text read back, code point exact.
class Receiver {
 public:
  virtual ~Receiver() = default;
  virtual std::string text() = 0;
  virtual void focus() = 0;
  // Polls text() until it equals |expected| or stays unchanged for |quiet|
  // after |timeout|; returns the last text seen.
  std::string waitForText(const std::string& expected, std::chrono::milliseconds timeout = std::chrono::seconds(5),
                          std::chrono::milliseconds poll = std::chrono::milliseconds(5));
  // Polls text() until it equals |expected|, or has not changed for |quiet|,
  // or |timeout| has passed; returns the last text seen. For typing that has
  // been sent already: a receiver that took none of it for |quiet| is done.
  std::string settledText(const std::string& expected, std::chrono::milliseconds quiet = std::chrono::seconds(3),
                          std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // When the receiver last took a change to its text, by its own clock
  // (the wall clock, shared by every process); nullopt where it cannot say.
  virtual std::optional<std::chrono::system_clock::time_point> changedAt() { return std::nullopt; }
  // The receiving program's process.
  virtual pid_t pid() const = 0;
};

// A chat line in a program of its own that answers one command per line on
// standard input: "get" (its text as hex of the UTF-8, "-" when empty),
// "set <hex>", "focus", "when" (microseconds since the epoch of the last
// change, 0 before any). It prints "ready <window>" once it holds the focus.
class LineProgram : public Receiver {
 public:
  LineProgram(const std::string& name, const std::vector<std::string>& argv,
              const std::map<std::string, std::string>& environment);
  std::string text() override;
  void setText(const std::string& text);
  void focus() override;
  std::optional<std::chrono::system_clock::time_point> changedAt() override;
  pid_t pid() const override { return child_.pid(); }
  unsigned long window() const { return window_; }

 protected:
  // Sends one command line; its one-line answer.
  std::string command(const std::string& line);

 private:
  std::string name_;
  Child child_;
  unsigned long window_ = 0;
};

// A GTK3 entry (Python with gi): Ctrl+A selects all in it, as in a chat line.
// |logsEvents|: it appends every key event and text change to a file, a
// little work per event.
class GtkEntry final : public LineProgram {
 public:
  explicit GtkEntry(const std::string& display, bool logsEvents = false);
  // Key events (presses and releases) its window got so far.
  long long keyEvents();
};

// The same GTK3 entry as a native Wayland window (GDK_BACKEND=wayland) of
// the session that |waylandDisplay| and |runtimeDirectory| name; window() is 0.
class WaylandGtkEntry final : public LineProgram {
 public:
  WaylandGtkEntry(const std::string& waylandDisplay, const std::string& runtimeDirectory);
};

// A GTK4 entry as a native Wayland window (tests/support/gtk4_entry.py) of
// the session that |waylandDisplay| and |runtimeDirectory| name; window() is 0.
class WaylandGtk4Entry final : public LineProgram {
 public:
  WaylandGtk4Entry(const std::string& waylandDisplay, const std::string& runtimeDirectory);
};

// A raw wl_keyboard client, no toolkit (tests/receivers/wl_keyboard_line.cpp);
// window() is 0.
class WaylandKeyboardLine final : public LineProgram {
 public:
  WaylandKeyboardLine(const std::string& waylandDisplay, const std::string& runtimeDirectory);
  long long keymaps();  // the keymaps the compositor sent it so far
};

// The SDL2 game-like chat line below as a native Wayland window
// (SDL_VIDEODRIVER=wayland); window() is 0.
class WaylandSdlGameChat final : public LineProgram {
 public:
  WaylandSdlGameChat(const std::string& waylandDisplay, const std::string& runtimeDirectory);
  long long dropped();
};

// A Qt5 QLineEdit: Ctrl+A selects all.
class QtLineEdit final : public LineProgram {
 public:
  explicit QtLineEdit(const std::string& display);
};

// A Tk entry (wish): Ctrl+/ selects all, Tk's binding on X11.
class TkEntry final : public LineProgram {
 public:
  explicit TkEntry(const std::string& display);
};

// An SDL2 chat line that takes input as a game does: once per frame at 30
// frames a second, at most 32 input events a frame (key presses, releases and
// text input each count), the rest dropped; Ctrl+A selects all.
class SdlGameChat final : public LineProgram {
 public:
  explicit SdlGameChat(const std::string& display);
  // Input events dropped so far for want of room in a frame.
  long long dropped();
};

// xterm running cat into a file: every code point the terminal receives.
class XtermCat final : public Receiver {
 public:
  explicit XtermCat(const std::string& display);
  ~XtermCat() override;
  std::string text() override;
  void focus() override;
  std::optional<std::chrono::system_clock::time_point> changedAt() override;
  pid_t pid() const override { return child_.pid(); }

 private:
  std::string display_;
  std::string directory_;
  Child child_;
  unsigned long window_ = 0;
};

// A kind of receiver the typing tests and benchmark go through: its name,
// the select-all chord of its chat line ("" where there is none to erase:
// type only) and how to start it on a display.
struct ReceiverKind {
  std::string name;
  std::string selectAllChord;
  std::function<std::unique_ptr<Receiver>(const std::string& display)> start;
};

// Every real receiver, one line each (receiver_programs.cpp).
const std::vector<ReceiverKind>& receiverKinds();

// Runs a command to its end with DISPLAY set; its standard output. Throws
// when it does not exit with status 0.
std::string runCommand(const std::vector<std::string>& argv, const std::string& display);

// The display's core keymap (xmodmap -pke); throws when it cannot be read.
std::string coreKeymap(const std::string& display);

// Sets the layouts (setxkbmap -layout) and reads them back (setxkbmap
// -query); throws when the server has others.
void setLayout(const std::string& display, const std::string& layouts);

// True when no key of the display's keyboard is down (XQueryKeymap).
bool allKeysUp(const std::string& display);

}  // namespace chatglot::test
