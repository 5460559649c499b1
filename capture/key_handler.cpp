#include "capture/key_handler.h"

#include <array>
#include <string_view>
#include <utf8.h>

#include "app/state.h"
#include "capture/key_text.h"
#include "chat/chat_line.h"
#include "translation/translate.h"

namespace chatglot {

namespace {

constexpr std::array<std::string_view, 7> kDroppedKeys = {
    "Key.shift_r", "Key.shift", "Key.backspace", "Key.ctrl", "Key.ctrl_l", "Key.ctrl_r", "Key.caps_lock"};

bool isNamedKey(std::string_view key) { return key.size() > 4 && key.starts_with("Key."); }

// What a press adds to the phrase. Named keys other than space and Enter add
// nothing: "Key.tab" or "Key.up" in a chat message is never what was meant.
std::string_view textToAppend(std::string_view key) {
  if (key == "Key.space") return " ";
  for (std::string_view dropped : kDroppedKeys)
    if (key == dropped) return {};
  if (key == "Key.enter") return "\n";
  if (isNamedKey(key)) return {};
  return key;
}

// Backspace corrects the phrase as it corrects the chat line.
void removeLastCharacter(std::string& text) {
  if (text.empty()) return;
  auto last = text.end();
  try {
    utf8::prior(last, text.begin());
  } catch (const utf8::exception&) {
    last = text.end() - 1;  // not UTF-8: drop one byte rather than nothing
  }
  text.erase(last, text.end());
}

}  // namespace

void start(std::string key) {
  key = normaliseKeyText(key);
  if (start_traduction) {
    if (key == usersKeyboardKeys.starting_key) {
      start_traduction = false;
      rememberTheChatWindow();
      const std::string captured = phrase;
      std::string englishTranslation = translateThePhrase();
      // Two taps: the chat line holds what was typed before them.
      if (captured.empty() && englishTranslation.empty()) return;
      try {
        ChatLineSequence sequence(englishTranslation);
        deleteAllTextInTchat();
        enterTheEnglishTranslationOnTchat(englishTranslation);
        sequence.confirmTyped();
      } catch (...) {
        // Not typed in full: the next capture sends the message again.
        phrase = captured;
        throw;
      }
      return;
    }
    advanceTheTranslationConnection();
    if (key == "Key.backspace") {
      removeLastCharacter(phrase);
      return;
    }
    phrase += textToAppend(key);
    return;
  }
  if (key == usersKeyboardKeys.starting_key) {
    start_traduction = true;
    openTheTranslationConnection();  // opens while the player types; sends nothing
  }
}

}  // namespace chatglot
