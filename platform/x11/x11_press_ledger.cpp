#include "platform/x11/x11_press_ledger.h"

#include <algorithm>

namespace chatglot::platform::x11 {

void PressLedger::setListening(bool listening) {
  std::lock_guard lock(mutex_);
  listening_ = listening;
  if (!listening)
    for (Press& press : presses_) press.heard = true;
  trim();
}

void PressLedger::setEchoing(bool echoing) {
  std::lock_guard lock(mutex_);
  echoing_ = echoing;
  route_ = KeyRoute::unknown;
  for (Press& press : presses_) press.returned = true;
  trim();
}

void PressLedger::setRoute(KeyRoute route) {
  std::lock_guard lock(mutex_);
  route_ = route;
}

KeyRoute PressLedger::route() const {
  std::lock_guard lock(mutex_);
  return route_;
}

void PressLedger::sent(unsigned keycode) {
  std::lock_guard lock(mutex_);
  const bool echo = echoing_ && route_ != KeyRoute::direct;
  if (listening_ || echo) presses_.push_back({keycode, false, !listening_, !echo});
}

void PressLedger::sentRelease(unsigned keycode) {
  std::lock_guard lock(mutex_);
  if (echoing_ && route_ != KeyRoute::direct) presses_.push_back({keycode, true, true, false});
}

bool PressLedger::heard(unsigned keycode, bool fromXtest) { return match(keycode, fromXtest, false, &Press::heard); }

bool PressLedger::returned(unsigned keycode, bool fromXtest, bool press) {
  return match(keycode, fromXtest, !press, &Press::returned);
}

bool PressLedger::match(unsigned keycode, bool fromXtest, bool release, bool Press::*seen) {
  std::lock_guard lock(mutex_);
  // On the compositor route the user's presses come from the same keyboard
  // as ours; on the direct route only ours (and other XTest programs') come
  // from the XTEST device.
  if ((route_ == KeyRoute::direct && !fromXtest) || (route_ == KeyRoute::compositor && fromXtest)) return false;
  // Only a press tells the route; its release comes after it.
  if (release && route_ == KeyRoute::unknown) return false;
  // Presses and releases are each matched in their own order.
  const auto oldest = std::find_if(presses_.begin(), presses_.end(),
                                   [&](const Press& press) { return press.release == release && !(press.*seen); });
  if (oldest == presses_.end() || oldest->keycode != keycode) return false;
  (*oldest).*seen = true;
  if (route_ == KeyRoute::unknown) route_ = fromXtest ? KeyRoute::direct : KeyRoute::compositor;
  // Back from the XTEST device: the echo need not wait for any key.
  if (route_ == KeyRoute::direct)
    for (Press& press : presses_) press.returned = true;
  trim();
  return true;
}

bool PressLedger::awaitingReturn() const {
  std::lock_guard lock(mutex_);
  return std::any_of(presses_.begin(), presses_.end(), [](const Press& press) { return !press.returned; });
}

void PressLedger::forgetWithheld(bool mayStillCome) {
  std::lock_guard lock(mutex_);
  if (!mayStillCome) {
    std::erase_if(presses_, [](const Press& press) { return !press.returned; });
    return;
  }
  for (Press& press : presses_) press.returned = true;
  trim();
}

void PressLedger::trim() {
  while (!presses_.empty() && presses_.front().heard && presses_.front().returned) presses_.pop_front();
}

// Never destroyed, as the keymap restorer: a synthesiser destroyed among the
// statics at exit still uses it.
PressLedger& pressLedger() {
  static auto* const instance = new PressLedger;
  return *instance;
}

}  // namespace chatglot::platform::x11
