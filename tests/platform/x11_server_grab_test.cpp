// No wait for the receiver happens under the server grab, which would freeze
// the receiver and every other client: whatever the pace asks for, the grab
// that a press took is let go first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/typing_pace.h"
#include "platform/x11/x11_server_grab.h"

namespace chatglot::platform::x11 {
namespace {

// Answers at once, and notes whether the grab was held at each call.
class GrabWatcher final : public ReceiverConfirmation {
 public:
  explicit GrabWatcher(const ServerGrab& grab) : grab_(grab) {}
  bool findReceiver() override { return true; }
  bool request() override { return note("request"); }
  bool awaitAnswer(PaceClock::time_point) override { return note("answer"); }
  bool awaitReadyForMore(PaceClock::time_point) override { return note("ready"); }
  void pause(PaceClock::time_point) override { note("pause"); }
  std::vector<std::string> underGrab;
  int calls = 0;

 private:
  bool note(const char* what) {
    ++calls;
    if (grab_.held()) underGrab.push_back(what);
    return true;
  }
  const ServerGrab& grab_;
};

TEST(X11ServerGrab, LetGoBeforeEveryWaitForTheReceiver) {
  ServerGrab grab(nullptr);
  GrabWatcher watcher(grab);
  GrabFreeConfirmation confirmation(watcher, grab);
  TypingPace pace(confirmation, PaceRule{});
  pace.begin();
  // A key down under the grab, then more than a chunk: the pace cuts a chunk
  // and waits, whatever the order of the calls before.
  for (int i = 0; i < 40; ++i) {
    grab.take();
    pace.keepTogether(3);
    grab.take();
    pace.sent(3);
  }
  grab.take();
  pace.settle();
  grab.take();
  confirmation.pause(PaceClock::now());
  EXPECT_GT(watcher.calls, 4);
  EXPECT_EQ(watcher.underGrab, std::vector<std::string>{});
}

}  // namespace
}  // namespace chatglot::platform::x11
