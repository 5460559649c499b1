#pragma once

#include <functional>
#include <memory>

#include "platform/key_listener.h"

namespace chatglot {

// The whole program: creates the synthesiser, holds the dialogue, then
// listens until the process is told to stop. Returns the exit status.
int runChatglot();

using KeyListenerFactory = std::function<std::unique_ptr<platform::KeyListener>()>;

// Listens with the key handler, on a listener from |newListener|, until the
// listener ends or a stop signal comes. Failures of the handler are reported
// on stderr and listening goes on; a failure of the listener is reported and
// ends it. Returns the exit status.
int listenToTheKeyboard(const KeyListenerFactory& newListener);

}  // namespace chatglot
