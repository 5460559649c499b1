#include "tests/support/receivers.h"

#include "tests/receivers/line_protocol.h"

#include <X11/Xlib.h>

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace chatglot::test {

using Clock = std::chrono::steady_clock;

namespace {

std::vector<std::string> environmentWith(const std::map<std::string, std::string>& changes) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto equals = entry.find('=');
    if (equals != std::string::npos) all[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value.empty())
      all.erase(name);
    else
      all[name] = value;
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : all) result.push_back(name + "=" + value);
  return result;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

std::string makeDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "chatglot-xterm-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::string slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  auto args = argv;
  auto env = environmentWith(environment);
  auto argp = pointers(args);
  auto envp = pointers(env);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_ = out[0];
}

Child::~Child() {
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

void Child::writeLine(const std::string& line) {
  const std::string data = line + "\n";
  if (::write(in_, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
    throw std::runtime_error("cannot write to the receiver");
}

std::string Child::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd pfd{out_, POLLIN, 0};
    if (left <= 0 || ::poll(&pfd, 1, static_cast<int>(left)) <= 0) throw std::runtime_error("the receiver did not answer");
    char chunk[4096];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) throw std::runtime_error("the receiver ended");
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

int Child::waitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (pid_ > 0) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      return status;
    }
    if (Clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

unsigned long focusedWindow(const std::string& display) {
  Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) throw std::runtime_error("cannot open " + display);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(connection, &focus, &revert);
  XCloseDisplay(connection);
  return focus;
}

void focusWindow(const std::string& display, unsigned long window) {
  Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) throw std::runtime_error("cannot open " + display);
  // Focusing a window that is not viewable yet is a BadMatch, and Xlib's
  // default handler would end the test: xterm runs its shell, which tells us
  // the window, before it maps it, and a window manager maps a window only
  // once it has seen to it.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  for (XWindowAttributes attributes{};;) {
    if (XGetWindowAttributes(connection, window, &attributes) != 0 && attributes.map_state == IsViewable) break;
    if (Clock::now() > deadline) {
      XCloseDisplay(connection);
      throw std::runtime_error("the window to focus never became viewable");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  XSetInputFocus(connection, window, RevertToParent, CurrentTime);
  XSync(connection, False);
  XCloseDisplay(connection);
}

std::string Receiver::waitForText(const std::string& expected, std::chrono::milliseconds timeout,
                                  std::chrono::milliseconds poll) {
  const auto deadline = Clock::now() + timeout;
  std::string last = text();
  while (last != expected && Clock::now() < deadline) {
    std::this_thread::sleep_for(poll);
    last = text();
  }
  return last;
}

LineProgram::LineProgram(const std::string& name, const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment)
    : name_(name), child_(argv, environment) {
  std::string ready;
  try {
    ready = child_.readLine(std::chrono::seconds(30));
  } catch (const std::exception& e) {
    throw std::runtime_error("the " + name_ + " did not start: " + e.what());
  }
  if (ready.rfind("ready ", 0) != 0) throw std::runtime_error("the " + name_ + " did not start: " + ready);
  window_ = std::stoul(ready.substr(6));
}

std::string LineProgram::command(const std::string& line) {
  child_.writeLine(line);
  return child_.readLine();
}

std::string LineProgram::text() {
  const std::string hex = command("get");
  return hex == "-" ? std::string() : fromHex(hex);
}

void LineProgram::setText(const std::string& text) { command("set " + toHex(text)); }

void LineProgram::focus() { command("focus"); }

std::optional<std::chrono::system_clock::time_point> LineProgram::changedAt() {
  const long long micros = std::stoll(command("when"));
  if (micros == 0) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::microseconds(micros));
}

std::string Receiver::settledText(const std::string& expected, std::chrono::milliseconds quiet,
                                  std::chrono::milliseconds timeout) {
  const auto start = Clock::now();
  std::string last = text();
  auto changed = start;
  while (last != expected && Clock::now() - changed < quiet && Clock::now() - start < timeout) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::string now = text();
    if (now != last) changed = Clock::now();
    last = std::move(now);
  }
  return last;
}

GtkEntry::GtkEntry(const std::string& display, bool logsEvents)
    : LineProgram("GTK entry", [&] {
        std::vector<std::string> argv = {"/usr/bin/python3", CHATGLOT_SOURCE_DIR "/tests/support/gtk_entry.py"};
        if (logsEvents) argv.push_back("--log");
        return argv;
      }(),
                  {{"DISPLAY", display},
                   {"GDK_BACKEND", "x11"},
                   {"NO_AT_BRIDGE", "1"},
                   {"GTK_IM_MODULE", "gtk-im-context-simple"},
                   {"LC_ALL", "C.UTF-8"},
                   {"XMODIFIERS", "@im=none"}}) {}

long long GtkEntry::keyEvents() { return std::stoll(command("keys")); }

WaylandGtkEntry::WaylandGtkEntry(const std::string& waylandDisplay, const std::string& runtimeDirectory)
    : LineProgram("Wayland GTK entry", {"/usr/bin/python3", CHATGLOT_SOURCE_DIR "/tests/support/gtk_entry.py"},
                  {{"DISPLAY", ""},
                   {"WAYLAND_DISPLAY", waylandDisplay},
                   {"XDG_RUNTIME_DIR", runtimeDirectory},
                   {"GDK_BACKEND", "wayland"},
                   {"NO_AT_BRIDGE", "1"},
                   {"GTK_IM_MODULE", "gtk-im-context-simple"},
                   {"LC_ALL", "C.UTF-8"}}) {}

WaylandGtk4Entry::WaylandGtk4Entry(const std::string& waylandDisplay, const std::string& runtimeDirectory)
    : LineProgram("Wayland GTK4 entry", {"/usr/bin/python3", CHATGLOT_SOURCE_DIR "/tests/support/gtk4_entry.py"},
                  {{"DISPLAY", ""},
                   {"WAYLAND_DISPLAY", waylandDisplay},
                   {"XDG_RUNTIME_DIR", runtimeDirectory},
                   {"GDK_BACKEND", "wayland"},
                   {"NO_AT_BRIDGE", "1"},
                   {"GTK_A11Y", "none"},
                   {"LC_ALL", "C.UTF-8"}}) {}

XtermCat::XtermCat(const std::string& display)
    : display_(display),
      directory_(makeDirectory()),
      child_({"/usr/bin/xterm", "-u8", "-e", "/bin/sh", "-c",
              "stty -icanon -echo; echo $WINDOWID > '" + directory_ + "/id.tmp' && mv '" + directory_ + "/id.tmp' '" +
                  directory_ + "/id'; exec cat > '" + directory_ + "/typed'"},
             {{"DISPLAY", display}, {"LC_ALL", "C.UTF-8"}}) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(directory_ + "/id")) {
    if (Clock::now() > deadline) throw std::runtime_error("xterm did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  window_ = std::stoul(slurp(directory_ + "/id"));
  focus();
}

XtermCat::~XtermCat() { std::filesystem::remove_all(directory_); }

std::string XtermCat::text() { return slurp(directory_ + "/typed"); }

std::optional<std::chrono::system_clock::time_point> XtermCat::changedAt() {
  std::error_code error;
  const auto written = std::filesystem::last_write_time(directory_ + "/typed", error);
  if (error) return std::nullopt;
  return std::chrono::file_clock::to_sys(written);
}

void XtermCat::focus() { focusWindow(display_, window_); }

std::string runCommand(const std::vector<std::string>& argv, const std::string& display) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  auto args = argv;
  auto env = environmentWith({{"DISPLAY", display}});
  auto argp = pointers(args);
  auto envp = pointers(env);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::execvpe(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string output;
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(out[0], chunk, sizeof chunk)) > 0) output.append(chunk, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(argv.front() + " failed (wait status " + std::to_string(status) + ")");
  return output;
}

std::string coreKeymap(const std::string& display) {
  std::string keymap = runCommand({"xmodmap", "-pke"}, display);
  if (keymap.find("keycode") == std::string::npos) throw std::runtime_error("xmodmap -pke printed no keymap");
  return keymap;
}

void setLayout(const std::string& display, const std::string& layouts) {
  // "de,ru", or setxkbmap's own arguments: "-layout us -variant intl".
  std::vector<std::string> command = {"setxkbmap"};
  std::string expected = layouts;
  if (layouts.starts_with("-")) {
    std::istringstream words(layouts);
    for (std::string word; words >> word;) command.push_back(word);
    const auto flag = std::find(command.begin(), command.end(), "-layout");
    if (flag == command.end() || flag + 1 == command.end()) throw std::runtime_error("no -layout in " + layouts);
    expected = *(flag + 1);
  } else {
    command.insert(command.end(), {"-layout", layouts});
  }
  runCommand(command, display);
  const std::string query = runCommand({"setxkbmap", "-query"}, display);
  const std::string line = "layout:     " + expected + "\n";
  if (query.find(line) == std::string::npos)
    throw std::runtime_error("setxkbmap left the layout other than " + expected + ":\n" + query);
}

bool allKeysUp(const std::string& display) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return false;
  char keys[32];
  XQueryKeymap(x, keys);
  XCloseDisplay(x);
  return std::all_of(std::begin(keys), std::end(keys), [](char c) { return c == 0; });
}

}  // namespace chatglot::test
