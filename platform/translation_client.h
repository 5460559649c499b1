#pragma once

#include <string>
#include <string_view>

#include "platform/connection_wait.h"

namespace chatglot::platform {

// One request to the translation service, from a source language ("auto":
// detected by the service) into a target language code. Failures throw
// chatglot::translation::TranslationError.
class TranslationClient {
 public:
  virtual ~TranslationClient() = default;
  virtual std::string translate(std::string_view text) = 0;

  // Starts opening the connection to the service for the one translate() to
  // come, without waiting and without sending anything. Never throws.
  virtual void openConnectionEarly() noexcept {}

  // Moves that connection on without waiting. Never throws.
  virtual void advanceConnection() noexcept {}

  // What that connection waits for before it can be moved on again; empty
  // once it is open, or failed.
  virtual ConnectionWait connectionWait() noexcept { return {}; }
};

}  // namespace chatglot::platform
