#pragma once

#include <functional>
#include <string_view>

namespace chatglot::platform {

// Called for every key press on the desktop with its key text: a character in
// apostrophes ("'a'") or "Key." and a name ("Key.alt_r").
using PressHandler = std::function<void(std::string_view keyText)>;
// Called for the release of a key whose press was reported, with that key's
// text at its press; for a modifier, the key text its press was reported with.
using ReleaseHandler = std::function<void(std::string_view keyText)>;

// Observes key presses system-wide without withholding them from the focused
// application. Presses made by chatglot's own synthesiser are not reported.
class KeyListener {
 public:
  virtual ~KeyListener() = default;

  // Begins observing on a thread of the listener's own; |onPress| and
  // |onRelease| are called there, for one key event at a time. Events made
  // while one runs are delivered afterwards, in order.
  virtual void start(PressHandler onPress, ReleaseHandler onRelease = {}) = 0;

  // Blocks until the listener ends: after stop(), a stop signal, or a failure
  // of its own, which is rethrown here as chatglot::Failure.
  virtual void wait() = 0;

  // Ends the listener and joins its thread. Prompt, idempotent, never throws.
  virtual void stop() noexcept = 0;
};

}  // namespace chatglot::platform
