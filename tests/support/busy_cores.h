#pragma once

#include <sys/types.h>
#include <vector>

namespace chatglot::test {

// Keeps |count| cores busy with spinning child processes for as long as it
// lives; they are killed by PID, and die with this process in any case.
class BusyCores {
 public:
  explicit BusyCores(int count);
  ~BusyCores();
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

 private:
  std::vector<pid_t> pids_;
};

}  // namespace chatglot::test
