#include "platform/posix/listener_poll.h"

#include <vector>

#include "platform/connection_wait.h"

namespace chatglot::platform {

int pollWithConnection(pollfd* fds, nfds_t count) {
  const ConnectionWait connection = connectionToWatch();
  if (connection.empty()) return ::poll(fds, count, -1);
  std::vector<pollfd> watched(fds, fds + count);
  for (const ConnectionWait::Socket& socket : connection.sockets) {
    const short events = static_cast<short>((socket.read ? POLLIN : 0) | (socket.write ? POLLOUT : 0));
    watched.push_back({socket.fd, events, 0});
  }
  const int result = ::poll(watched.data(), static_cast<nfds_t>(watched.size()), connection.timeoutMs);
  for (nfds_t i = 0; i < count; ++i) fds[i].revents = watched[i].revents;
  bool woken = result == 0;  // its own time came
  for (std::size_t i = count; i < watched.size(); ++i) woken = woken || watched[i].revents != 0;
  if (result >= 0 && woken) advanceWatchedConnection();
  return result;
}

}  // namespace chatglot::platform
