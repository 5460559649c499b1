#pragma once

#include <sys/types.h>
#include <vector>

namespace chatglot::test {

// Keeps |processes| cores busy with spinning child processes for as long as
// it lives; they are killed by PID, and die with the parent if it is killed.
class CpuLoad {
 public:
  explicit CpuLoad(unsigned processes);
  ~CpuLoad();
  CpuLoad(const CpuLoad&) = delete;
  CpuLoad& operator=(const CpuLoad&) = delete;

  // Both cores of the test machine, or as many as it has.
  static unsigned allCores();

 private:
  std::vector<pid_t> pids_;
};

}  // namespace chatglot::test
