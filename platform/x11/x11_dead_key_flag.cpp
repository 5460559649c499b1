#include "platform/x11/x11_dead_key_flag.h"

#include <atomic>

namespace chatglot::platform::x11 {

namespace {
std::atomic<bool> deadKeyPendingFlag{false};
}  // namespace

void setDeadKeyPending(bool pending) { deadKeyPendingFlag = pending; }
bool takeDeadKeyPending() { return deadKeyPendingFlag.exchange(false); }
bool deadKeyPending() { return deadKeyPendingFlag.load(); }

}  // namespace chatglot::platform::x11
