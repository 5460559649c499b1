#pragma once

// A Windows program's chat line under wine's X11 driver, on a test's X server.

#include <map>
#include <optional>
#include <string>

#include "tests/support/receivers.h"

namespace chatglot::test {

// The build tree's own wine prefix, made on first use (about half a minute);
// test processes take turns with it, and its wineserver ends with the turn.
class WinePrefix {
 public:
  explicit WinePrefix(const std::string& display);
  ~WinePrefix();
  WinePrefix(const WinePrefix&) = delete;
  WinePrefix& operator=(const WinePrefix&) = delete;

  // Why wine cannot run here, or nullopt.
  static std::optional<std::string> unavailable();
  // The environment of a Windows program of the prefix on the display.
  const std::map<std::string, std::string>& environment() const { return environment_; }

 private:
  std::map<std::string, std::string> environment_;
  int lock_ = -1;
};

// A single-line Win32 EDIT (tests/receivers/win32_edit.c, built with
// mingw-w64) run by wine; it selects all on Ctrl+A as Windows' EDIT does.
// The constructor types one key into it as a player would: wine takes notice
// of keymap changes only after its window's first key.
class WineEdit final : private WinePrefix, public LineProgram {
 public:
  explicit WineEdit(const std::string& display);

  // Why it cannot run on this machine (wine or mingw-w64 missing), or nullopt.
  static std::optional<std::string> unavailable();

  void focus() override;

 private:
  std::string display_;
};

}  // namespace chatglot::test
