#include "tests/support/teeworlds.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "tests/support/hardware_keys.h"

namespace chatglot::test {

namespace {

using Clock = std::chrono::steady_clock;

const char* const kClient = "/usr/games/teeworlds";
const char* const kServer = "/usr/games/teeworlds-server";
const char* const kPlayer = "chatglot";

std::string slurp(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// A UDP port nobody uses on 127.0.0.1 right now.
unsigned freeUdpPort() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("no free UDP port");
  ::close(fd);
  return ntohs(address.sin_port);
}

// Runs |argv| with |environment| added, its output into |log|.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            const std::filesystem::path& log) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), environment.begin(), environment.end());
  std::vector<char*> argp, envp;
  auto args = argv;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string logPath = log.string();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(out, 2);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid = -1;
}

// The top-level window of process |pid| on |display|, or 0.
unsigned long windowOf(const std::string& display, pid_t pid) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return 0;
  const Atom wmPid = XInternAtom(x, "_NET_WM_PID", False);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  unsigned long found = 0;
  if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count && found == 0; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      XWindowAttributes attributes{};
      // Only a window on screen can take the focus.
      if (XGetWindowAttributes(x, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
      if (XGetWindowProperty(x, children[i], wmPid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                             &data) == Success &&
          data != nullptr) {
        if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) found = children[i];
        XFree(data);
      }
    }
    if (children != nullptr) XFree(children);
  }
  XCloseDisplay(x);
  return found;
}

// The chat lines of our player in a server log, in order.
std::vector<std::string> chatMessages(const std::string& log) {
  const std::string mark = "][chat]: ";
  const std::string name = std::string(":") + kPlayer + ": ";
  std::vector<std::string> messages;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find(mark);
    if (at == std::string::npos) continue;
    const auto named = line.find(name, at);
    if (named != std::string::npos) messages.push_back(line.substr(named + name.size()));
  }
  return messages;
}

}  // namespace

std::optional<std::string> TeeworldsChat::unavailable() {
  if (!std::filesystem::exists(kClient) || !std::filesystem::exists(kServer))
    return "teeworlds and teeworlds-server are not installed (bash scripts/setup.sh --test)";
  return std::nullopt;
}

TeeworldsChat::TeeworldsChat(const std::string& display) : display_(display) {
  if (auto why = unavailable()) throw std::runtime_error(*why);
  std::string pattern = (std::filesystem::temp_directory_path() / "chatglot-teeworlds-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  directory_ = pattern;
  const std::filesystem::path home = std::filesystem::path(directory_) / "home";
  std::filesystem::create_directories(home);
  const std::vector<std::string> privateHome = {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                                                "XDG_CONFIG_HOME=" + (home / "config").string()};
  const unsigned port = freeUdpPort();
  try {
    // No master server, 127.0.0.1 only, no flood limit between the test's messages.
    server_ = spawn({kServer, "sv_name chatglot; bindaddr 127.0.0.1; sv_port " + std::to_string(port) +
                                  "; sv_register 0; sv_map dm1; sv_spamprotection 0; sv_inactivekick 0"},
                    privateHome, std::filesystem::path(directory_) / "server.log");
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (serverLog().find("server name is") == std::string::npos) {
      if (Clock::now() > deadline) throw std::runtime_error("the teeworlds server did not start: " + serverLog());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // 30 frames a second at most, no sound, a window; the player joins at once.
    auto clientEnvironment = privateHome;
    clientEnvironment.push_back("DISPLAY=" + display_);
    clientEnvironment.push_back("SDL_AUDIODRIVER=dummy");
    const std::filesystem::path clientLog = std::filesystem::path(directory_) / "client.log";
    // On a busy machine the client can give up on its first connection.
    for (int attempt = 0;; ++attempt) {
      client_ = spawn({kClient, std::string("player_name ") + kPlayer +
                                    "; snd_enable 0; gfx_fullscreen 0; gfx_screen_width 640; gfx_screen_height 480; "
                                    "gfx_limitfps 1; gfx_maxfps 30; inp_grab 0; cl_show_welcome 0; "
                                    "connect 127.0.0.1:" + std::to_string(port)},
                      clientEnvironment, clientLog);
      deadline = Clock::now() + std::chrono::seconds(60);
      while (serverLog().find("player has entered the game") == std::string::npos &&
             slurp(clientLog).find("offline error") == std::string::npos && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (serverLog().find("player has entered the game") != std::string::npos) break;
      if (attempt == 2) throw std::runtime_error("the teeworlds client did not join: " + slurp(clientLog));
      stop(client_);
    }
    deadline = Clock::now() + std::chrono::seconds(30);
    while ((window_ = windowOf(display_, client_)) == 0) {
      if (Clock::now() > deadline) throw std::runtime_error("the teeworlds client has no window");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    focus();
    // The client can take a while after joining before its chat takes keys:
    // the player's own first message, on the keyboard, until one arrives.
    for (int attempt = 0; text() != "hi"; ++attempt) {
      if (attempt == 5) throw std::runtime_error("the teeworlds chat takes no message; it sent: \"" + text() + "\"");
      focus();
      openChat();
      HardwareKeyboard(display_).type("hi");
      send(std::chrono::seconds(3));
    }
  } catch (...) {
    stop(client_);
    stop(server_);
    std::filesystem::remove_all(directory_);
    throw;
  }
}

TeeworldsChat::~TeeworldsChat() {
  stop(client_);
  stop(server_);
  std::filesystem::remove_all(directory_);
}

std::string TeeworldsChat::serverLog() const { return slurp(std::filesystem::path(directory_) / "server.log"); }

size_t TeeworldsChat::messagesLogged() const { return chatMessages(serverLog()).size(); }

std::string TeeworldsChat::text() {
  const auto messages = chatMessages(serverLog());
  return messages.empty() ? std::string() : messages.back();
}

void TeeworldsChat::focus() { focusWindow(display_, window_); }

void TeeworldsChat::openChat() {
  HardwareKeyboard(display_).tap("t");
  // Keys that reach the game in the frame that opens the chat line are lost,
  // as a player's would be; a player pauses longer than this after T (ten
  // frames at 30 a second, enough on a busy machine too).
  std::this_thread::sleep_for(std::chrono::milliseconds(330));
}

std::string TeeworldsChat::send(std::chrono::milliseconds timeout) {
  const size_t before = messagesLogged();
  HardwareKeyboard player(display_);
  auto sent = [&] {
    const auto deadline = Clock::now() + timeout;
    while (messagesLogged() == before && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (messagesLogged() == before) return false;
    lastMessage_ = Clock::now();
    return true;
  };
  // The server logs a message after the game sent it: 1.5 s after the log
  // line is past the game's second.
  std::this_thread::sleep_until(lastMessage_ + std::chrono::milliseconds(1500));
  player.tap("Key.enter");
  // A game that dropped the Enter among too many keys in a frame still has
  // its chat line open: send what it holds, so the next message starts clean.
  if (!sent()) {
    player.tap("Key.enter");
    sent();
  }
  return text();
}

}  // namespace chatglot::test
