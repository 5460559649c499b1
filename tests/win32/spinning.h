#pragma once

// Cores kept busy by spinning threads for as long as it lives.

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace chatglot::test {

class Spinning {
 public:
  // Every core by default.
  explicit Spinning(unsigned threads = std::max(2u, std::thread::hardware_concurrency())) {
    for (unsigned i = 0; i < threads; ++i)
      threads_.emplace_back([this] {
        while (!stop_) {
        }
      });
  }
  ~Spinning() {
    stop_ = true;
    for (auto& thread : threads_) thread.join();
  }
  Spinning(const Spinning&) = delete;
  Spinning& operator=(const Spinning&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace chatglot::test
