#include "platform/connection_wait.h"

#include <utility>

namespace chatglot::platform {

namespace {

std::function<ConnectionWait()>& watchHook() {
  static std::function<ConnectionWait()> hook;
  return hook;
}

std::function<void()>& advanceHook() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

void setListenerConnectionHook(std::function<ConnectionWait()> watch, std::function<void()> advance) {
  watchHook() = std::move(watch);
  advanceHook() = std::move(advance);
}

ConnectionWait connectionToWatch() noexcept {
  try {
    if (watchHook()) return watchHook()();
  } catch (...) {
  }
  return {};
}

void advanceWatchedConnection() noexcept {
  try {
    if (advanceHook()) advanceHook()();
  } catch (...) {
  }
}

}  // namespace chatglot::platform
