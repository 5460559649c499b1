#include "app/state.h"

#include "platform/backends.h"

namespace chatglot {

std::string usersTranslationDest;
std::string usersStartingKey;
std::string usersSelectTheWrittenMessageKey;
UsersKeyboardKeys usersKeyboardKeys;

bool start_traduction = false;
std::string phrase;
bool starting_key_tap = false;

std::unique_ptr<platform::KeystrokeSynthesiser> keyboard;
bool chatLineSequenceOpen = false;

TranslationClientFactory translationClientFactory = platform::newTranslationClient;
std::unique_ptr<platform::TranslationClient> translationClient;

void resetState() {
  usersTranslationDest.clear();
  usersStartingKey.clear();
  usersSelectTheWrittenMessageKey.clear();
  usersKeyboardKeys = {};
  start_traduction = false;
  phrase.clear();
  starting_key_tap = false;
  keyboard.reset();
  translationClient.reset();
  chatLineSequenceOpen = false;
  translationClientFactory = platform::newTranslationClient;
}

}  // namespace chatglot
