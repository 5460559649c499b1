#include "chat/chat_line.h"

#include <string>
#include <utf8.h>

#include "app/state.h"
#include "platform/failure.h"

namespace chatglot {

namespace {

using platform::NamedKey;

// Checked before the first key: halfway through, a malformed byte would
// leave part of the line typed and end in an error that is not a Failure.
void checkText(std::string_view text) {
  if (!utf8::is_valid(text.begin(), text.end()))
    throw Failure("the translation is not valid UTF-8 text, so none of it was typed; try again.");
}

// Pairs beginSequence with endSequence, which releases whatever a failure
// left pressed; inside a ChatLineSequence the keys join that one instead.
class Sequence {
 public:
  explicit Sequence(std::string_view text) : own_(!chatLineSequenceOpen) {
    if (own_) keyboard->beginSequence(text);
  }
  ~Sequence() {
    if (own_) keyboard->endSequence();
  }
  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;

 private:
  bool own_;
};

void pressChord(NamedKey modifier, std::string_view letterKeyAfterCtrlOrCmd) {
  keyboard->press(modifier);
  keyboard->press(letterKeyAfterCtrlOrCmd);
  keyboard->release(letterKeyAfterCtrlOrCmd);
  keyboard->release(modifier);
}

}  // namespace

void rememberTheChatWindow() { keyboard->rememberTheFocusedWindow(); }

ChatLineSequence::ChatLineSequence(std::string_view translation) {
  checkText(translation);
  keyboard->beginSequence(translation);
  chatLineSequenceOpen = true;
}

ChatLineSequence::~ChatLineSequence() {
  chatLineSequenceOpen = false;
  keyboard->endSequence();
}

void ChatLineSequence::confirmTyped() { keyboard->confirmTyped(); }

void deleteAllTextInTchat() {
  const std::string& chord = usersKeyboardKeys.select_all_the_written_message;
  const auto plus = chord.find('+');
  const std::string letterKeyAfterCtrlOrCmd =
      plus == std::string::npos ? std::string() : chord.substr(plus + 1);

  Sequence sequence("");
  if (chord.find("ctrl") != std::string::npos)
    pressChord(NamedKey::ctrl, letterKeyAfterCtrlOrCmd);
  else if (chord.find("cmd") != std::string::npos)
    pressChord(NamedKey::cmd, letterKeyAfterCtrlOrCmd);
  keyboard->press(NamedKey::backspace);
  keyboard->release(NamedKey::backspace);
}

void enterTheEnglishTranslationOnTchat(std::string_view translation) {
  checkText(translation);
  Sequence sequence(translation);
  auto it = translation.begin();
  while (it != translation.end()) {
    const auto first = it;
    utf8::next(it, translation.end());
    const std::string_view character(first, it);
    keyboard->press(character);
    keyboard->release(character);
  }
}

}  // namespace chatglot
