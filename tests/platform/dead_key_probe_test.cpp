// What each real receiver shows for dead keys that compose nothing. A probe,
// not a check: run with --gtest_also_run_disabled_tests and read its table.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/hardware_keys.h"
#include "tests/support/receivers.h"
#include "tests/support/xvfb.h"

namespace chatglot {
namespace {

// evdev keycodes
constexpr unsigned kShift = 50, kAc11 = 48, kTlde = 49, kAe06 = 15, kAd11 = 34, kAe12 = 21, kT = 28, kE = 26,
                   kSpace = 65, kLeft = 113, kBksp = 22, kF8 = 74, kX = 53, kY = 29, kQ = 24, kEsc = 9, kRalt = 108,
                   kCtrl = 37, kA = 38;

struct Step {
  unsigned key;
  bool shift = false;
  bool ctrl = false;
};

struct Probe {
  const char* layout;
  const char* name;
  std::vector<Step> steps;
};

std::string escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

TEST(DeadKeyProbe, DISABLED_WhatEachReceiverShows) {
  const std::vector<Probe> probes = {
      {"us -variant intl", "x ' t y", {{kX}, {kAc11}, {kT}, {kY}}},
      {"us -variant intl", "x ' space y", {{kX}, {kAc11}, {kSpace}, {kY}}},
      {"us -variant intl", "x ' e y", {{kX}, {kAc11}, {kE}, {kY}}},
      {"us -variant intl", "x ' ' y", {{kX}, {kAc11}, {kAc11}, {kY}}},
      {"us -variant intl", "x ' ` y", {{kX}, {kAc11}, {kTlde}, {kY}}},
      {"us -variant intl", "x ' Left y", {{kX}, {kAc11}, {kLeft}, {kY}}},
      {"us -variant intl", "x x ' BkSp y", {{kX}, {kX}, {kAc11}, {kBksp}, {kY}}},
      {"us -variant intl", "x ' F8 y", {{kX}, {kAc11}, {kF8}, {kY}}},
      {"us -variant intl", "x ' Esc y", {{kX}, {kAc11}, {kEsc}, {kY}}},
      {"us -variant intl", "x \" Q y", {{kX}, {kAc11, true}, {kQ, true}, {kY}}},
      {"us -variant intl", "x ^ q y", {{kX}, {kAe06, true}, {kQ}, {kY}}},
      {"fr", "x ^ e y", {{kX}, {kAd11}, {kE}, {kY}}},
      {"fr", "x ^ F8 y", {{kX}, {kAd11}, {kF8}, {kY}}},
      {"fr", "x ^ space y", {{kX}, {kAd11}, {kSpace}, {kY}}},
      {"fr", "x ^ RAlt y", {{kX}, {kAd11}, {kRalt}, {kY}}},
      {"de", "x ´ q y", {{kX}, {kAe12}, {kQ}, {kY}}},
      {"de", "x x ´ Ctrl+A BkSp y", {{kX}, {kX}, {kAe12}, {kA, false, true}, {kBksp}, {kY}}},
      {"de", "x x ´ BkSp Ctrl+A BkSp y", {{kX}, {kX}, {kAe12}, {kBksp}, {kA, false, true}, {kBksp}, {kY}}},
      {"de", "x x ´ Esc Ctrl+A BkSp y", {{kX}, {kX}, {kAe12}, {kEsc}, {kA, false, true}, {kBksp}, {kY}}},
      {"de", "x x ´ space Ctrl+A BkSp y", {{kX}, {kX}, {kAe12}, {kSpace}, {kA, false, true}, {kBksp}, {kY}}},
      {"de", "x ` Q y", {{kX}, {kAe12, true}, {kQ, true}, {kY}}},
  };
  const char* only = std::getenv("PROBE_RECEIVERS");
  for (const test::ReceiverKind& kind : test::receiverKinds()) {
    if (only != nullptr && std::string(only).find(kind.name) == std::string::npos) continue;
    test::Xvfb xvfb;
    std::string layout;
    std::unique_ptr<test::Receiver> receiver;
    test::HardwareKeyboard keys(xvfb.display());
    std::string before;
    for (const Probe& probe : probes) {
      if (probe.layout != layout) {
        layout = probe.layout;
        receiver.reset();
        test::runCommand({"/bin/sh", "-c", "setxkbmap -display $DISPLAY -layout " + layout}, xvfb.display());
        receiver = kind.start(xvfb.display());
        receiver->focus();
        before.clear();
      }
      auto* line = dynamic_cast<test::LineProgram*>(receiver.get());
      if (line != nullptr) line->setText("");
      before = line != nullptr ? "" : receiver->text();
      for (const Step& step : probe.steps) {
        if (step.shift) keys.press(kShift);
        if (step.ctrl) keys.press(kCtrl);
        keys.tap(step.key);
        if (step.ctrl) keys.release(kCtrl);
        if (step.shift) keys.release(kShift);
      }
      std::string text = receiver->settledText("\x01", std::chrono::milliseconds(400));
      if (line == nullptr) text = text.substr(before.size());
      std::printf("PROBE %-12s %-18s %-16s -> [%s]\n", kind.name.c_str(), probe.layout, probe.name, escaped(text).c_str());
    }
  }
}

}  // namespace
}  // namespace chatglot
