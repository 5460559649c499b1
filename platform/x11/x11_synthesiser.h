#pragma once

// The X11 keystroke synthesiser with its pacing made explicit, for the
// benchmarks that measure it. The program itself uses newKeystrokeSynthesiser().

#include <chrono>
#include <memory>

#include "platform/keystroke_synthesiser.h"
#include "platform/typing_pace.h"

namespace chatglot::platform::x11 {

struct Pacing {
  // How long beginSequence waits for the user to let go of every key before
  // it fails.
  std::chrono::milliseconds releaseWait{1000};
  // Chunks, and the fallback for a receiver that does not answer pings.
  PaceRule rule = defaultPaceRule();
};

// The measured values (see docs/architecture.md and bench/typing_bench.cpp).
Pacing defaultPacing();

std::unique_ptr<KeystrokeSynthesiser> newSynthesiser(const Pacing& pacing);

}  // namespace chatglot::platform::x11
