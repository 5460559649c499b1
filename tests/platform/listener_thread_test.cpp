#include "platform/posix/listener_thread.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "platform/failure.h"

namespace chatglot::platform {
namespace {

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  int fds[2] = {-1, -1};
};

// How the loop ends decides what wait() throws; the finish step runs every time.
TEST(ListenerThread, WaitRethrowsHowTheLoopEnded) {
  struct Case {
    const char* name;
    std::function<void()> loop;
    std::string failure;  // empty: none
  };
  const Case cases[] = {
      {"returns", [] {}, ""},
      {"fails", [] { throw Failure("the keyboard is gone."); }, "the keyboard is gone."},
      {"breaks", [] { throw std::runtime_error("vector::at"); },
       "the keyboard listener stopped after an internal error; start chatglot again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListenerThread thread;
    Pipe wake;
    bool finished = false;
    ASSERT_TRUE(thread.canStart());
    thread.start(c.loop, [&] { finished = true; });
    try {
      thread.wait();
      EXPECT_EQ(c.failure, "");
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.what(), c.failure);
    }
    EXPECT_TRUE(finished);
    EXPECT_FALSE(thread.canStart());
    thread.stop(wake.fds[1]);
  }
}

// stop() from the loop's own thread (a callback) asks it to end and does not
// join itself; stop() from outside wakes a loop asleep in poll().
TEST(ListenerThread, StopsFromItsOwnThreadAndFromOutside) {
  ListenerThread thread;
  Pipe wake;
  thread.start(
      [&] {
        thread.stop(wake.fds[1]);
        EXPECT_TRUE(thread.stopAsked());
      },
      [] {});
  thread.wait();
  thread.stop(wake.fds[1]);

  ListenerThread sleeper;
  Pipe sleeperWake;
  sleeper.start(
      [&] {
        pollfd fd{sleeperWake.fds[0], POLLIN, 0};
        while (!sleeper.stopAsked()) ::poll(&fd, 1, -1);
      },
      [] {});
  sleeper.stop(sleeperWake.fds[1]);
  sleeper.wait();
}

}  // namespace
}  // namespace chatglot::platform
