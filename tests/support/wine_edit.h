#pragma once

// A Windows program's chat line under wine's X11 driver, on a test's X server.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/receivers.h"

namespace chatglot::test {

// The build tree's own wine prefix, made on first use (about half a minute);
// test processes take turns with it, and its wineserver ends with the turn.
class WinePrefix {
 public:
  // |name|: the prefix's directory in the build tree's wine state; each
  // prefix is used by one test process at a time.
  explicit WinePrefix(const std::string& display, const std::string& name = "prefix");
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

// A Windows game's chat line under wine (tests/receivers/win32_frame_game.c):
// a frame loop at |fps| that takes every queued message once a frame, works
// about 4 ms and sleeps until the next frame; WM_CHAR builds the line, Ctrl+A
// selects it all. Started as WineEdit is, with one key typed, in a prefix of
// its own per frame rate, so that the tests at each rate need not take turns.
class WineFrameGame final : private WinePrefix, public LineProgram {
 public:
  WineFrameGame(const std::string& display, int fps);

  static std::optional<std::string> unavailable();

  void focus() override;
  // Frames it has drawn so far.
  long long frames();

 private:
  std::string display_;
};

// The wine EDIT and the wine game at 30, 60, 144 and 240 frames a second,
// where wine and mingw-w64 are installed; none otherwise.
std::vector<ReceiverKind> wineReceiverKinds();

}  // namespace chatglot::test
