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

// Answers at once, and notes whether the grab was held at each call. It
// takes keys as wine does (their characters after its answer) and, done
// reading, earns chunks of 96 events.
class GrabWatcher final : public ReceiverConfirmation {
 public:
  explicit GrabWatcher(const ServerGrab& grab) : grab_(grab) {}
  bool findReceiver() override { return true; }
  bool request() override {
    ++requests;
    return note("request");
  }
  bool awaitAnswer(PaceClock::time_point) override { return note("answer"); }
  bool awaitReadyForMore(PaceClock::time_point) override { return note("ready"); }
  void pause(PaceClock::time_point) override {
    ++pauses;
    note("pause");
  }
  bool readsKeysAfterAnswering() const override { return true; }
  bool awaitTaken(PaceClock::time_point) override {
    ++taken;
    return note("taken");
  }
  bool doneReading() const override { return true; }
  int earnedChunkEvents() const override { return 96; }
  std::vector<std::string> underGrab;
  int calls = 0;
  int requests = 0;
  int taken = 0;
  int pauses = 0;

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

// The pace reaches the receiver through the grab's wrapper: what the receiver
// knows of how it takes keys must pass through it. Without it a receiver like
// wine looked unable to confirm after every settle, and the rest of the
// sequence went at the timed fallback.
TEST(X11ServerGrab, PassesOnHowTheReceiverTakesItsKeys) {
  ServerGrab grab(nullptr);
  GrabWatcher watcher(grab);
  GrabFreeConfirmation confirmation(watcher, grab);
  TypingPace pace(confirmation, PaceRule{});
  pace.begin();
  // 192 events in groups of 4: two chunks of the 96 it earned.
  for (int i = 0; i < 48; ++i) {
    pace.keepTogether(4);
    pace.sent(4);
  }
  grab.take();
  pace.settle();
  EXPECT_EQ(watcher.requests, 2);
  EXPECT_EQ(watcher.taken, 1);
  // Confirmed, so no timed pause, and the next chunk is confirmed as well.
  EXPECT_EQ(watcher.pauses, 0);
  EXPECT_TRUE(pace.confirming());
  EXPECT_EQ(watcher.underGrab, std::vector<std::string>{});
}

}  // namespace
}  // namespace chatglot::platform::x11
