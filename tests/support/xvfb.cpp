#include "tests/support/xvfb.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace chatglot::test {

const char* Xvfb::sessionDisplay() {
  const char* display = std::getenv("CHATGLOT_TEST_DISPLAY");
  return display != nullptr && *display != '\0' ? display : nullptr;
}

Xvfb::Xvfb(const std::vector<std::string>& extraArguments) {
  if (const char* session = sessionDisplay()) {
    display_ = session;
    return;
  }
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::close(fds[0]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                     "1280x800x24", "-nolisten", "tcp", "-noreset"};
    args.insert(args.end(), extraArguments.begin(), extraArguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Quiet unless something is wrong with the server itself.
    if (int devnull = ::open("/dev/null", O_WRONLY); devnull >= 0) ::dup2(devnull, 1);
    ::execvp("Xvfb", argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  while (number.find('\n') == std::string::npos) {
    if (::poll(&pfd, 1, 15000) <= 0) break;
    char buffer[16];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    stop();
    throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
  }
  number.resize(number.find('\n'));
  display_ = ":" + number;
}

Xvfb::~Xvfb() { stop(); }

void Xvfb::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

ScopedDisplay::ScopedDisplay(const std::string& display) {
  if (const char* old = std::getenv("DISPLAY")) {
    had_ = true;
    old_ = old;
  }
  ::setenv("DISPLAY", display.c_str(), 1);
}

ScopedDisplay::~ScopedDisplay() {
  if (had_)
    ::setenv("DISPLAY", old_.c_str(), 1);
  else
    ::unsetenv("DISPLAY");
}

}  // namespace chatglot::test
