#include "platform/stop_signal.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace chatglot::platform {

namespace {

std::atomic<int> requestedSignal{0};
int pipeFds[2] = {-1, -1};

void openPipe() {
  if (pipeFds[0] != -1) return;
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) pipeFds[0] = pipeFds[1] = -1;
}

extern "C" void onStopSignal(int signal) {
  int expected = 0;
  requestedSignal.compare_exchange_strong(expected, signal);
  if (pipeFds[1] != -1) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(pipeFds[1], &byte, 1);
  }
}

}  // namespace

void installStopSignals() {
  openPipe();
  struct sigaction action = {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool stopRequested() noexcept { return requestedSignal.load() != 0; }

int stopSignal() noexcept { return requestedSignal.load(); }

int stopFd() noexcept {
  openPipe();
  return pipeFds[0];
}

void requestStop(int signal) noexcept {
  openPipe();
  onStopSignal(signal);
}

void clearStopRequest() noexcept {
  requestedSignal.store(0);
  if (pipeFds[0] == -1) return;
  char buffer[64];
  while (::read(pipeFds[0], buffer, sizeof buffer) > 0) {
  }
}

}  // namespace chatglot::platform
