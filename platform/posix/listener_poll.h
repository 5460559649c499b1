#pragma once

#include <poll.h>

namespace chatglot::platform {

// poll() on the listener's |fds| with no timeout, and also on what the
// capture's connection waits for (connection_wait.h), which it moves on when
// that woke the wait. Returns poll's result; the revents of |fds| are set.
int pollWithConnection(pollfd* fds, nfds_t count);

}  // namespace chatglot::platform
