#include "platform/posix/listener_thread.h"

#include <unistd.h>

#include <utility>

#include "platform/failure.h"
#include "platform/stop_signal.h"

namespace chatglot::platform {

void ListenerThread::start(std::function<void()> loop, std::function<void()> finish) {
  thread_ = std::thread([this, loop = std::move(loop), finish = std::move(finish)] {
    try {
      loop();
    } catch (const Failure&) {
      failure_ = std::current_exception();
    } catch (const std::exception&) {
      failure_ = std::make_exception_ptr(
          Failure("the keyboard listener stopped after an internal error; start chatglot again."));
    }
    finish();
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    endedChanged_.notify_all();
  });
}

void ListenerThread::wait() {
  std::unique_lock lock(mutex_);
  endedChanged_.wait(lock, [this] { return ended_ || !thread_.joinable(); });
  if (failure_) std::rethrow_exception(failure_);
}

void ListenerThread::stop(int wakeFd) noexcept {
  stopping_ = true;
  const char byte = 1;
  [[maybe_unused]] auto written = ::write(wakeFd, &byte, 1);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool ListenerThread::stopAsked() const { return stopping_ || stopRequested(); }

}  // namespace chatglot::platform
