#pragma once

// The error handlers of every X connection of the process, and the traps that
// check the requests that can fail.

#include <X11/Xlib.h>

#include <optional>
#include <string>

namespace chatglot::platform::x11 {

// A layout that cannot be read because the connection broke is the lost
// connection, reported once by the I/O error handler; anything else throws
// chatglot::Failure with |message|.
[[noreturn]] void throwLayoutUnreadable(Display* display, const char* message);

// The handlers of every connection of the process: a broken X connection
// prints one line, gives back the keymap where it still can and exits(1); a
// protocol error is recorded for its connection (see ErrorTrap) and never
// ends the process.
void installErrorHandlers();

// Catches the protocol errors of the requests |display| sends while it
// lives, so the requests that can fail are checked where they are made.
// Traps of one connection nest; the connections of other threads have traps
// of their own.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits until the server has handled every request sent so far; the first
  // of them that failed, by its error's name ("BadValue"), if one did.
  std::optional<std::string> error();

  // The same, as a chatglot::Failure: "<what> (<error>); <whatToDo>".
  void throwIfFailed(const std::string& what, const std::string& whatToDo);

 private:
  Display* display_;
};

}  // namespace chatglot::platform::x11
