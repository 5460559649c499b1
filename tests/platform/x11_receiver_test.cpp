// The X11 receiver: which process is watched after its answers, and what is
// kept of the windows probed.
// GoogleTest before Xlib, whose None macro it would trip over.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <thread>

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

// A client window of the test's own, with WM_CLASS and no ping; when it
// |refuses|, it refuses requests for selections as Tk does.
class PlainClient {
 public:
  PlainClient(const std::string& name, bool refuses) : display_(XOpenDisplay(name.c_str())) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 20, 20, 0, 0, 0);
    XClassHint hint{const_cast<char*>("plain"), const_cast<char*>("Plain")};
    XSetClassHint(display_, window_, &hint);
    XMapWindow(display_, window_);
    XSync(display_, False);
    if (refuses) loop_ = std::thread([this] { refuseSelections(); });
  }
  ~PlainClient() {
    done_ = true;
    if (loop_.joinable()) loop_.join();
    XCloseDisplay(display_);
  }
  Window window() const { return window_; }

 private:
  void refuseSelections() {
    while (!done_) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != SelectionRequest) continue;
        XEvent answer{};
        answer.xselection = {SelectionNotify, 0, True, display_, event.xselectionrequest.requestor,
                             event.xselectionrequest.selection, event.xselectionrequest.target, 0,
                             event.xselectionrequest.time};
        XSendEvent(display_, answer.xselection.requestor, False, NoEventMask, &answer);
        XFlush(display_);
      }
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&fd, 1, 5);
    }
  }

  Display* display_;
  Window window_ = 0;
  std::thread loop_;
  std::atomic<bool> done_ = false;
};

// Window IDs come back: a client that connects after another has gone gets
// its slot, and so its first window gets the same ID. What a probe found out
// about the old window must not be taken for the new one.
TEST(X11ConfirmationProbe, ForgottenWhenTheWindowIsDestroyed) {
  test::Xvfb xvfb;
  Display* display = XOpenDisplay(xvfb.display().c_str());
  Display* control = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(display, nullptr);
  ASSERT_NE(control, nullptr);
  {
    platform::x11::X11Confirmation confirmation(display, nullptr);
    Window reused = 0;
    {
      PlainClient silent(xvfb.display(), false);
      reused = silent.window();
      XSelectInput(control, reused, StructureNotifyMask);
      XSync(control, False);
      test::focusWindow(xvfb.display(), reused);
      EXPECT_FALSE(confirmation.findReceiver());
    }
    for (XEvent event{}; event.type != DestroyNotify;) XWindowEvent(control, reused, StructureNotifyMask, &event);
    // As the synthesiser does before each sequence: read what came.
    XSync(display, False);
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      confirmation.consume(event);
    }

    PlainClient refusing(xvfb.display(), true);
    ASSERT_EQ(refusing.window(), reused);
    test::focusWindow(xvfb.display(), refusing.window());
    EXPECT_TRUE(confirmation.findReceiver());
    EXPECT_EQ(confirmation.kind(), platform::x11::ConfirmationKind::selection);
  }
  XCloseDisplay(control);
  XCloseDisplay(display);
}

}  // namespace
}  // namespace chatglot
