#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/keystroke_synthesiser.h"
#include "platform/translation_client.h"

// The process-wide state: user settings, capture state and the synthesiser.
// Settings are written by the dialogue before listening starts and only read
// afterwards; the rest is used only on the listener's thread.
namespace chatglot {

struct UsersKeyboardKeys {
  std::string starting_key;
  std::string select_all_the_written_message;
};

// User settings.
extern std::string usersTranslationDest;
extern std::string usersStartingKey;
extern std::string usersSelectTheWrittenMessageKey;
extern UsersKeyboardKeys usersKeyboardKeys;

// Capture state.
extern bool start_traduction;
extern std::string phrase;
// A starting key that is a modifier is down, and no other key was pressed since.
extern bool starting_key_tap;

// The one keystroke synthesiser of the process.
extern std::unique_ptr<platform::KeystrokeSynthesiser> keyboard;

// True while the closing press's one sequence of keystrokes is open (see
// ChatLineSequence): the erase and the typing press their keys in it.
extern bool chatLineSequenceOpen;

// Makes the translation client for one request; tests point it elsewhere.
using TranslationClientFactory = std::function<std::unique_ptr<platform::TranslationClient>(
    std::string_view source, std::string_view target)>;
extern TranslationClientFactory translationClientFactory;

// The client of the capture in progress: made at the opening press so that
// its connection opens while the player types, used by that capture's one
// request and then dropped. Null when idle.
extern std::unique_ptr<platform::TranslationClient> translationClient;

// Back to the state of a process that has just started. For tests.
void resetState();

}  // namespace chatglot
