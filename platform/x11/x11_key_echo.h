#pragma once

// On an Xwayland that sends XTest's keys through the compositor (libei: KDE
// Plasma 6, GNOME 45+, gamescope), the X server does not deliver our presses
// itself: the compositor hands them back a little later as its keyboard's, to
// the window it gives the focus, and a request sent after them (the
// receiver's ping) reaches the receiver before they do. So our presses and
// releases are confirmed by their return in RECORD before the receiver is
// asked, and so before a keycode typed on is rebound or given back (a release
// still inside the compositor would be read with the new keymap); when the
// compositor withholds them (its prompt unanswered or denied), none comes back.

#include <X11/Xlib.h>
#include <X11/extensions/record.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/typing_pace.h"
#include "platform/x11/x11_press_ledger.h"

namespace chatglot::platform::x11 {

class KeyEcho {
 public:
  // nullptr on a server that is not Xwayland: it delivers XTest's keys itself.
  static std::unique_ptr<KeyEcho> forDisplay(Display* display);

  KeyEcho(Display* control, Display* recording);
  ~KeyEcho();
  KeyEcho(const KeyEcho&) = delete;
  KeyEcho& operator=(const KeyEcho&) = delete;

  // Waits until every press and release in the ledger has come back, or |deadline|; true
  // when they did or when they need not (the direct route).
  bool awaitReturns(PaceClock::time_point deadline);

  KeyRoute route() const;

 private:
  static void onRecorded(XPointer self, XRecordInterceptData* data);
  void recorded(const unsigned char* event, bool swapped);
  void shutDown();

  Display* control_;
  Display* recording_;
  int xiEventBase_ = 0;
  XRecordContext context_ = 0;
  std::set<int> xtestKeyboards_;
  std::thread reader_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool ended_ = false;
  int lastDevice_ = 0;            // of the device event recorded before its core event
};

// Waits, before the receiver is asked, until our keys have come back;
// everything else is the wrapped confirmation's.
class EchoedConfirmation final : public ReceiverConfirmation {
 public:
  EchoedConfirmation(Display* display, ReceiverConfirmation& inner, KeyEcho* echo)
      : display_(display), inner_(inner), echo_(echo) {}

  bool findReceiver() override { return inner_.findReceiver(); }
  bool request() override;
  bool awaitAnswer(PaceClock::time_point deadline) override { return inner_.awaitAnswer(deadline); }
  void pause(PaceClock::time_point until) override;
  PaceClock::time_point now() override { return inner_.now(); }
  bool doneReading() const override { return inner_.doneReading(); }
  bool readsSlowly() const override { return inner_.readsSlowly(); }
  int earnedChunkEvents() const override { return inner_.earnedChunkEvents(); }
  bool readsKeysAfterAnswering() const override { return inner_.readsKeysAfterAnswering(); }
  bool awaitTaken(PaceClock::time_point deadline) override { return inner_.awaitTaken(deadline); }
  // Once our presses have come back the receiver has them in order, as on a
  // plain server, so its own rule for a chunk in flight holds.
  bool awaitReadyForMore(PaceClock::time_point deadline) override { return inner_.awaitReadyForMore(deadline); }
  bool answeredAll() const override { return inner_.answeredAll(); }

  // Throws chatglot::Failure when our presses sent so far did not come back:
  // the compositor withheld them, or its focus is on a window outside X.
  // While quiet (the end of a sequence, where nothing can be reported) the
  // failure is kept, and thrown by the next call, before anything more is typed.
  void confirmReturned();
  void setQuiet(bool quiet) { quiet_ = quiet; }
  // The line for a focus outside X before a sequence: while our presses were
  // withheld and none has come back since, that focus is the compositor's
  // prompt asking the user, and the line says what to allow.
  const char* focusOutsideXLine() const;

 private:
  Display* display_;
  ReceiverConfirmation& inner_;
  KeyEcho* echo_;
  bool quiet_ = false;
  bool withheld_ = false;  // and not reported yet
  bool everWithheld_ = false;
};

// On Xwayland: whether the keyboard focus is on no X client's window (None,
// the root, or a window of the compositor's own, as KWin's while a native
// Wayland window has the focus). False elsewhere.
bool focusOutsideX(Display* display);

// The lines for the two failures above.
extern const char* const kKeysWithheld;
extern const char* const kFocusOutsideX;

}  // namespace chatglot::platform::x11
