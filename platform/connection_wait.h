#pragma once

#include <functional>
#include <vector>

namespace chatglot::platform {

// What a connection being opened ahead waits for: its sockets becoming
// readable or writable, or a time of its own (a resolver to ask, a connect
// timeout). Empty when it waits for nothing.
struct ConnectionWait {
  struct Socket {
    int fd;
    bool read;
    bool write;
  };
  std::vector<Socket> sockets;
  int timeoutMs = -1;  // -1: none

  bool empty() const noexcept { return sockets.empty() && timeoutMs < 0; }
};

// Lets the key listener move the capture's connection on while no key is
// pressed, without a thread of the program's own: before each wait the
// listener asks |watch| what to wake for as well, and calls |advance| on its
// own thread when that woke it. Set before the listener starts.
void setListenerConnectionHook(std::function<ConnectionWait()> watch, std::function<void()> advance);

// For the listener: what to watch now (empty without a hook), and the move.
ConnectionWait connectionToWatch() noexcept;
void advanceWatchedConnection() noexcept;

}  // namespace chatglot::platform
