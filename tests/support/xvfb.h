#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace chatglot::test {

// A private X server for one test: Xvfb picks a free display number itself
// (-displayfd) and is stopped by its PID. With CHATGLOT_TEST_DISPLAY set
// (":N"), the tests run on that display instead, a desktop session's server
// that this process neither starts nor stops (scripts/ci-xwayland-ei.sh).
class Xvfb {
 public:
  explicit Xvfb(const std::vector<std::string>& extraArguments = {});
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }

  // The display of CHATGLOT_TEST_DISPLAY, or nullptr: then every Xvfb is
  // that session's server.
  static const char* sessionDisplay();

  // Stops the server now (SIGTERM, then waits for it).
  void stop();

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Sets DISPLAY for this process for as long as it lives, then restores it.
class ScopedDisplay {
 public:
  explicit ScopedDisplay(const std::string& display);
  ~ScopedDisplay();
  ScopedDisplay(const ScopedDisplay&) = delete;
  ScopedDisplay& operator=(const ScopedDisplay&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace chatglot::test
