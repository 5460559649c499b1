#include "tests/support/weston.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/receivers.h"

namespace chatglot::test {

using Clock = std::chrono::steady_clock;

namespace {

std::string makeDirectory(const char* prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;  // mode 0700, as XDG_RUNTIME_DIR must be
}

std::string slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// Starts |argv| with |changes| applied to this process's environment (an
// empty value unsets) and its output into |outputPath|. Everything is built
// before fork: the child of a threaded process may only exec.
pid_t spawn(std::vector<std::string> argv, const std::map<std::string, std::string>& changes,
            const std::string& outputPath) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (!changes.contains(entry.substr(0, entry.find('=')))) environment.push_back(entry);
  }
  for (const auto& [name, value] : changes)
    if (!value.empty()) environment.push_back(name + "=" + value);
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    if (in >= 0) ::dup2(in, 0);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  if (out >= 0) ::close(out);
  if (in >= 0) ::close(in);
  if (pid < 0) throw std::runtime_error("fork failed");
  return pid;
}

void terminate(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
}

bool hasEnded(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

NestedWeston::NestedWeston(const std::string& outerDisplay) : runtimeDirectory_(makeDirectory("chatglot-weston")) {
  pid_ = spawn({"weston", "--backend=x11-backend.so", "--xwayland", "--use-pixman", "--no-config",
                "--socket=" + waylandDisplay_, "--log=" + runtimeDirectory_ + "/weston.log", "--width=1280",
                "--height=800", "--idle-time=0"},
               {{"XDG_RUNTIME_DIR", runtimeDirectory_}, {"DISPLAY", outerDisplay}, {"WAYLAND_DISPLAY", ""}},
               runtimeDirectory_ + "/weston.out");

  // Weston names the display it reserved for Xwayland and its own window on
  // the outer server in its log.
  static const std::regex kXwayland("xserver listening on display (:[0-9]+)");
  static const std::regex kWindow("x11 output [0-9]+x[0-9]+, window id ([0-9]+)");
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  unsigned long window = 0;
  for (;;) {
    const std::string text = log();
    std::smatch match;
    if (std::regex_search(text, match, kXwayland)) xwaylandDisplay_ = match[1];
    if (std::regex_search(text, match, kWindow)) window = std::stoul(match[1]);
    if (!xwaylandDisplay_.empty() && window != 0) break;
    if (hasEnded(pid_)) {
      pid_ = -1;
      break;
    }
    if (Clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (xwaylandDisplay_.empty() || window == 0) {
    const std::string why = log() + slurp(runtimeDirectory_ + "/weston.out");
    stop();
    throw std::runtime_error("Weston did not start (are the weston and xwayland packages installed?):\n" + why);
  }
  // The outer keyboard goes to Weston's window, as to a desktop's.
  focusWindow(outerDisplay, window);
}

NestedWeston::~NestedWeston() { stop(); }

void NestedWeston::stop() {
  terminate(pid_);
  if (!runtimeDirectory_.empty()) std::filesystem::remove_all(runtimeDirectory_);
  runtimeDirectory_.clear();
}

std::string NestedWeston::log() const { return slurp(runtimeDirectory_ + "/weston.log"); }

WaylandTerminal::WaylandTerminal(const NestedWeston& weston) : directory_(makeDirectory("chatglot-terminal")) {
  const std::string shell = directory_ + "/shell";
  {
    std::ofstream script(shell);
    script << "#!/bin/sh\nstty -icanon -echo\n: > '" << directory_ << "/typed'\nexec cat >> '" << directory_
           << "/typed'\n";
  }
  std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
  pid_ = spawn({"weston-terminal", "--shell=" + shell},
               {{"XDG_RUNTIME_DIR", weston.runtimeDirectory()}, {"WAYLAND_DISPLAY", weston.waylandDisplay()},
                {"DISPLAY", ""}, {"LC_ALL", "C.UTF-8"}},
               directory_ + "/terminal.out");
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(directory_ + "/typed")) {
    if (hasEnded(pid_)) pid_ = -1;
    if (pid_ < 0 || Clock::now() > deadline) {
      const std::string why = slurp(directory_ + "/terminal.out");
      terminate(pid_);
      std::filesystem::remove_all(directory_);
      throw std::runtime_error("weston-terminal did not start: " + why);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

WaylandTerminal::~WaylandTerminal() {
  terminate(pid_);
  std::filesystem::remove_all(directory_);
}

std::string WaylandTerminal::text() const { return slurp(directory_ + "/typed"); }

bool HeadlessSway::available() { return ::access("/usr/bin/sway", X_OK) == 0; }

HeadlessSway::HeadlessSway(bool xwayland) : runtimeDirectory_(makeDirectory("chatglot-sway")) {
  {
    std::ofstream config(runtimeDirectory_ + "/config");
    config << (xwayland ? "xwayland enable\n" : "xwayland disable\n") << "output HEADLESS-1 resolution 1280x800\n"
           << "focus_on_window_activation focus\n";
    // sway names the display it reserved for Xwayland to its children only.
    // Its Xwayland lets in the user who runs it alone: nobody, for a test run
    // as root, whose own X clients are let in by name.
    if (xwayland)
      config << "exec sh -c '" << (::geteuid() == 0 ? "xhost +si:localuser:root >/dev/null; " : "") << "echo \"$DISPLAY\" > \"$XDG_RUNTIME_DIR/display.tmp\" && mv \"$XDG_RUNTIME_DIR/display.tmp\" \"$XDG_RUNTIME_DIR/display\"'\n";
  }
  std::vector<std::string> argv = {"sway", "--config", runtimeDirectory_ + "/config"};
  const bool root = ::geteuid() == 0;
  if (root) {
    constexpr uid_t nobody = 65534;
    if (::chown(runtimeDirectory_.c_str(), nobody, nobody) != 0) throw std::runtime_error("chown failed");
    argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  pid_ = spawn(argv,
               {{"XDG_RUNTIME_DIR", runtimeDirectory_}, {"HOME", runtimeDirectory_}, {"WLR_BACKENDS", "headless"},
                {"WLR_LIBINPUT_NO_DEVICES", "1"}, {"WLR_RENDERER", "pixman"}, {"DISPLAY", ""},
                {"WAYLAND_DISPLAY", ""}, {"SWAYSOCK", ""}},
               std::filesystem::temp_directory_path() / ("chatglot-sway-" + std::to_string(::getpid()) + ".log"));
  // sway names its socket itself; it serves clients once it is there.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (waylandDisplay_.empty() || (xwayland && xwaylandDisplay_.empty())) {
    if (xwayland && std::filesystem::exists(runtimeDirectory_ + "/display")) {
      xwaylandDisplay_ = slurp(runtimeDirectory_ + "/display");
      while (!xwaylandDisplay_.empty() && xwaylandDisplay_.back() == '\n') xwaylandDisplay_.pop_back();
    }
    for (const auto& entry : std::filesystem::directory_iterator(runtimeDirectory_)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("wayland-") && !name.ends_with(".lock") && entry.is_socket()) waylandDisplay_ = name;
    }
    if (!waylandDisplay_.empty() && (!xwayland || !xwaylandDisplay_.empty())) break;
    if (hasEnded(pid_) || Clock::now() > deadline) {
      pid_ = -1;
      const std::string log =
          slurp(std::filesystem::temp_directory_path() / ("chatglot-sway-" + std::to_string(::getpid()) + ".log"));
      stop();
      throw std::runtime_error("sway did not start (is the sway package installed?):\n" + log);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

HeadlessSway::~HeadlessSway() { stop(); }

void HeadlessSway::stop() {
  terminate(pid_);
  if (!runtimeDirectory_.empty()) std::filesystem::remove_all(runtimeDirectory_);
  runtimeDirectory_.clear();
  std::filesystem::remove(std::filesystem::temp_directory_path() / ("chatglot-sway-" + std::to_string(::getpid()) + ".log"));
}

}  // namespace chatglot::test
