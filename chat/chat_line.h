#pragma once

#include <string_view>

namespace chatglot {

// Takes the window that has the focus now as the chat window: the erase and
// the typing of the closing press go only into it.
void rememberTheChatWindow();

// One keystroke sequence for the erase and the typing of |translation| that
// follow, opened before either presses a key: whatever can fail before the
// first press fails here (text that is not UTF-8, a layout that cannot be
// read, a character no key can type, the chat window without the focus), so
// the chat line is left alone. When it goes, keys a failure left pressed are
// released and the backend's changes given back.
class ChatLineSequence {
 public:
  explicit ChatLineSequence(std::string_view translation);
  ~ChatLineSequence();
  ChatLineSequence(const ChatLineSequence&) = delete;
  ChatLineSequence& operator=(const ChatLineSequence&) = delete;

  // After the last key: fails when the backend knows the keys did not reach
  // the chat line, before the sequence ends.
  void confirmTyped();
};

// Erases the focused chat line: the select-all chord of the user settings,
// then one Backspace.
void deleteAllTextInTchat();

// Types |translation| (UTF-8) into the focused application, one code point at
// a time; presses nothing after the last one. Malformed UTF-8 throws Failure
// before any key is pressed.
void enterTheEnglishTranslationOnTchat(std::string_view translation);

}  // namespace chatglot
