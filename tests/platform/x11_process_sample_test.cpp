// What /proc tells of a receiver's main thread, read from real processes:
// one blocked in a read (a program waiting for input) and one that spins (a
// frame loop's work), as the wine 10 pace tells them apart.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/x11/x11_process_sample.h"

namespace chatglot::platform::x11 {
namespace {

// A child that runs |body| until it is ended.
class Child {
 public:
  template <typename Body>
  explicit Child(Body body) : pid_(::fork()) {
    if (pid_ == 0) {
      body();
      ::_exit(0);
    }
  }
  ~Child() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  unsigned long pid() const { return static_cast<unsigned long>(pid_); }

 private:
  pid_t pid_;
};

TEST(ProcessSample, TellsAWaitForInputFromAThreadThatRuns) {
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  Child waiting([&] {
    char byte;
    while (::read(pipe[0], &byte, 1) != 0) {
    }
  });
  Child spinning([] {
    volatile unsigned long turns = 0;
    for (;;) turns = turns + 1;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  const LongestSleep idle = longestSleep(waiting.pid(), std::chrono::milliseconds(40));
  EXPECT_GE(idle.held, kWineDoneAsleep);
  ASSERT_FALSE(idle.wait.empty());
  EXPECT_EQ(idle.wait, mainThreadWait(waiting.pid()));
  EXPECT_TRUE(awaitAsleepIn(waiting.pid(), idle.wait, PaceClock::now() + std::chrono::milliseconds(100)));
  // Asleep, but not in the wait asked for.
  EXPECT_FALSE(awaitAsleepIn(waiting.pid(), idle.wait + "1", PaceClock::now() + std::chrono::milliseconds(20)));

  const LongestSleep busy = longestSleep(spinning.pid(), std::chrono::milliseconds(40));
  EXPECT_EQ(busy.held.count(), 0);
  EXPECT_TRUE(busy.wait.empty());
  const auto before = mainThreadCpuTime(spinning.pid());
  ASSERT_TRUE(before.has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_GE(*mainThreadCpuTime(spinning.pid()) - *before, kWineRanOn);

  EXPECT_FALSE(mainThreadCpuTime(0).has_value());
  EXPECT_TRUE(mainThreadWait(0).empty());
  ::close(pipe[0]);
  ::close(pipe[1]);
}

}  // namespace
}  // namespace chatglot::platform::x11
