#pragma once

#include <string>

#include "platform/connection_wait.h"

namespace chatglot {

// Translates the whole phrase into usersTranslationDest, the source language
// detected by the service, with a client made for this one request (the one
// made at the opening press, when there is one). The phrase is emptied only
// once a translation has come back; on failure it is left as it was and the
// error passes to the caller. The client is dropped either way.
std::string translateThePhrase();

// At the opening press: makes this capture's client and starts opening its
// connection, returning at once. Never throws: whatever fails here, the
// closing press connects as it would have without it.
void openTheTranslationConnection() noexcept;

// At each press while capturing: moves that connection on without waiting.
void advanceTheTranslationConnection() noexcept;

// While a capture is open: what its connection waits for, so that the key
// listener moves it on also while no key is pressed (a player who pauses
// before typing). Empty otherwise.
platform::ConnectionWait translationConnectionWait() noexcept;

}  // namespace chatglot
