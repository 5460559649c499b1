#include "app/dialogue.h"

#include <algorithm>
#include <string>
#include <utf8.h>

#include "app/state.h"
#include "capture/key_text.h"

namespace chatglot {

namespace {

std::string ask(platform::Console& console, std::string_view prompt, std::string_view byDefault) {
  console.write("\n");
  console.write(prompt);
  std::string answer = console.readLine().value_or("");
  if (answer.empty()) answer = byDefault;
  return answer;
}

// An answer shown back as typed, unless it could upset the terminal or run
// past one line.
bool showable(std::string_view answer) {
  return answer.size() <= 40 && utf8::is_valid(answer.begin(), answer.end()) &&
         std::ranges::none_of(answer, [](char c) { return (c >= 0 && c < 0x20) || c == 0x7f; });
}

// Why no key can give |answer|, in one line, and where the names are.
std::string notAKey(std::string_view answer) {
  std::string line = showable(answer) ? "\"" + std::string(answer) + "\"" : std::string("That answer");
  line += " is not a key name or a single character";
  if (const auto name = knownKeyNameIgnoringCase(answer)) line += " (names are lower case: " + *name + ")";
  return line + "; the key names are listed in " + std::string(documentationAddress()) + "#key-names\n";
}

}  // namespace

std::string_view documentationAddress() { return "file://" CHATGLOT_DOC_PAGE; }

void askForTheUserSettings(platform::Console& console) {
  phrase.clear();
  start_traduction = false;

  console.write("Read the documentation : ");
  console.write(documentationAddress());
  console.write("\n");
  console.write("\nNote : [...] are the default values\n");

  usersTranslationDest = ask(console, "What language should you translate your messages into [en] : ", "en");
  // An answer no key can give would start a run in which no capture opens.
  for (;;) {
    usersStartingKey = ask(
        console, "Choose your starting key. You can find all the keys in the documentation [Key.alt_r] : ",
        "Key.alt_r");
    if (canBeAKeyText(usersStartingKey)) break;
    console.write(notAKey(usersStartingKey));
  }
  usersSelectTheWrittenMessageKey = ask(
      console, "Choose your key combination to select your entire message in the chat [ctrl+a] : ",
      "ctrl+a");

  usersKeyboardKeys = {.starting_key = usersStartingKey,
                       .select_all_the_written_message = usersSelectTheWrittenMessageKey};

  console.write("\nNow, open your game and enjoy !\n");
}

}  // namespace chatglot
