#include "platform/x11/x11_dead_key_flag.h"

#include <atomic>

namespace chatglot::platform::x11 {

namespace {
std::atomic<bool> deadKeyPending{false};
}  // namespace

void setDeadKeyPending(bool pending) { deadKeyPending = pending; }
bool takeDeadKeyPending() { return deadKeyPending.exchange(false); }

}  // namespace chatglot::platform::x11
