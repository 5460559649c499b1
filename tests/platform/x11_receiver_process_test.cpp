// Which process the X11 synthesiser watches after a receiver's answer.
// GoogleTest before Xlib, whose None macro it would trip over.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/x11/x11_process_sample.h"
#include "platform/x11/x11_receiver.h"
#include "tests/support/receivers.h"
#include "tests/support/xvfb.h"

namespace chatglot {
namespace {

using namespace std::chrono_literals;

unsigned long advertisedPid(Display* display, unsigned long window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  unsigned long pid = 0;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32 && count == 1)
    pid = *reinterpret_cast<unsigned long*>(data);
  XFree(data);
  return pid;
}

// Whether the receiver was seen done reading after any of |requests| answers.
bool seenDoneReading(platform::x11::X11Confirmation& confirmation, int requests) {
  bool done = false;
  for (int i = 0; i < requests; ++i) {
    EXPECT_TRUE(confirmation.request());
    EXPECT_TRUE(confirmation.awaitAnswer(platform::PaceClock::now() + 5s)) << i;
    done = done || confirmation.doneReading();
  }
  return done;
}

// A game in a PID namespace of its own (as Flatpak starts them) advertises
// a PID of that namespace, which here names another process: the X server
// knows the real one, and a disagreement means no process is watched, so
// the keys go in small chunks.
TEST(X11ReceiverProcess, TheServersWordAndAGameInItsOwnPidNamespace) {
  if (::geteuid() != 0) GTEST_SKIP() << "a PID namespace of its own (unshare --pid) needs root";
  test::Xvfb xvfb;
  Display* display = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(display, nullptr);
  const std::map<std::string, std::string> environment = {{"DISPLAY", xvfb.display()},
                                                          {"LC_ALL", "C.UTF-8"},
                                                          {"SDL_VIDEODRIVER", "x11"},
                                                          {"SDL_AUDIODRIVER", "dummy"}};
  {
    platform::x11::X11Confirmation confirmation(display, nullptr);
    {
      test::SdlGameChat game(xvfb.display());
      ASSERT_EQ(advertisedPid(display, game.window()), static_cast<unsigned long>(game.pid()));
      EXPECT_EQ(platform::x11::localProcess(display, game.window()), static_cast<unsigned long>(game.pid()));
      ASSERT_TRUE(confirmation.findReceiver());
      // Idle between frames, it is seen asleep after an answer.
      EXPECT_TRUE(seenDoneReading(confirmation, 20));
    }
    {
      test::LineProgram game("SDL chat in a PID namespace",
                             {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", CHATGLOT_SDL_GAME_CHAT}, environment);
      // unshare's child is the game, the first process of its namespace.
      const unsigned long advertised = advertisedPid(display, game.window());
      ASSERT_NE(advertised, 0u);
      ASSERT_NE(advertised, static_cast<unsigned long>(game.pid()));
      EXPECT_EQ(platform::x11::localProcess(display, game.window()), 0u);
      ASSERT_TRUE(confirmation.findReceiver());
      EXPECT_FALSE(seenDoneReading(confirmation, 5));
    }
  }
  XCloseDisplay(display);
}

}  // namespace
}  // namespace chatglot
