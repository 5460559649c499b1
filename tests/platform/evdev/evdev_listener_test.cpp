#include "platform/evdev/evdev_listener.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/evdev/own_device.h"
#include "tests/support/uinput_keyboard.h"

namespace chatglot::platform::evdev {
namespace {

using namespace std::chrono_literals;

// Needs /dev/uinput and the keyboards' devices: the VM of scripts/vm.
bool haveDevices() { return ::access("/dev/uinput", W_OK) == 0; }

class Recorded {
 public:
  void add(std::string text) {
    std::lock_guard lock(mutex_);
    texts_.push_back(std::move(text));
    changed_.notify_all();
  }
  // Waits until |count| texts have come; all of them.
  std::vector<std::string> waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return texts_.size() >= count; });
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
};

// Keyboards plugged in after the start are read; chatglot's own is not.
TEST(EvdevListener, ReadsKeyboardsPluggedInButNeverItsOwn) {
  if (!haveDevices()) GTEST_SKIP() << "no /dev/uinput here; runs in the VM of scripts/vm";
  // Without a compositor: the configured layout, us by default.
  ::setenv("XKB_DEFAULT_LAYOUT", "us", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  auto first = std::make_unique<test::UinputKeyboard>("us");
  auto listener = newEvdevListener();
  Recorded recorded;
  listener->start([&](std::string_view text) { recorded.add("+" + std::string(text)); },
                  [&](std::string_view text) { recorded.add("-" + std::string(text)); });
  first->tap(KEY_A);
  EXPECT_EQ(recorded.waitFor(2), (std::vector<std::string>{"+'a'", "-'a'"}));

  test::UinputKeyboard own("us", "", std::string(kOwnDeviceName));
  test::UinputKeyboard plugged("us");
  // udev tells the listener of the new keyboard; its keys come once it is read.
  for (int i = 0; i < 200 && recorded.waitFor(0).size() < 4; ++i) {
    own.tap(KEY_X);
    plugged.tap(KEY_B);
    std::this_thread::sleep_for(50ms);
  }
  const auto texts = recorded.waitFor(4);
  ASSERT_GE(texts.size(), 4u);
  for (std::size_t i = 2; i < texts.size(); ++i) EXPECT_TRUE(texts[i] == "+'b'" || texts[i] == "-'b'") << texts[i];

  // Unplugged: forgotten, and the others still read.
  first.reset();
  plugged.tap(KEY_C);
  const auto after = recorded.waitFor(texts.size() + 2);
  ASSERT_GE(after.size(), texts.size() + 2);
  EXPECT_EQ(after[after.size() - 2], "+'c'");
  listener->stop();
  ::unsetenv("XKB_DEFAULT_LAYOUT");
}

}  // namespace
}  // namespace chatglot::platform::evdev
