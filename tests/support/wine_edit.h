#pragma once

// A Windows program's chat line under wine's X11 driver, on a test's X server.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/receivers.h"

namespace chatglot::test {

// A single-line Win32 EDIT (tests/receivers/win32_edit.c, built with mingw-w64)
// run by wine in a prefix of the build tree's own; it selects all on Ctrl+A
// as Windows' EDIT does. Test processes take turns with the prefix. The
// constructor types one key into it as a player would, so that wine is
// ready for keymap changes (it takes notice of them only after its first key).
class WineEdit final : public Receiver {
 public:
  explicit WineEdit(const std::string& display);
  ~WineEdit() override;
  WineEdit(const WineEdit&) = delete;
  WineEdit& operator=(const WineEdit&) = delete;

  // Why it cannot run on this machine (wine or mingw-w64 missing), or nullopt.
  static std::optional<std::string> unavailable();

  std::string text() override;
  void setText(const std::string& text);
  void focus() override;
  unsigned long window() const { return window_; }

  // The environment a Windows program of this prefix runs with on |display_|.
  std::map<std::string, std::string> environment() const;

 private:
  std::string command(const std::string& line);

  std::string display_;
  int lock_ = -1;
  std::optional<Child> child_;
  unsigned long window_ = 0;
};

}  // namespace chatglot::test
