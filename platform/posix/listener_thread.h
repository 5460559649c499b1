#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace chatglot::platform {

// The thread a key listener reads on, and how it ends: stop() wakes and joins
// it, wait() blocks until it ended and rethrows the failure that ended it.
class ListenerThread {
 public:
  // False once started or ended: a listener runs once.
  bool canStart() const { return !thread_.joinable() && !ended_; }

  // Runs |loop| on a thread of its own. A Failure it throws is kept for
  // wait(); any other exception becomes one. |finish| runs on that thread
  // after |loop|, however it ended.
  void start(std::function<void()> loop, std::function<void()> finish);

  void wait();

  // Asks the loop to end and wakes it by writing to |wakeFd|; joins the
  // thread, but from the thread itself (a callback), where there is nothing
  // to join.
  void stop(int wakeFd) noexcept;

  bool stopAsked() const;

 private:
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable endedChanged_;
  bool ended_ = false;
  std::exception_ptr failure_;
};

}  // namespace chatglot::platform
