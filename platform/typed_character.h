#pragma once

#include <optional>
#include <string_view>
#include <vector>

// What every keystroke synthesiser types for the characters it is given.
namespace chatglot::platform {

// The code point of |character| when it is exactly one code point of valid
// UTF-8; nullopt otherwise (empty, several, malformed).
std::optional<char32_t> singleCodePoint(std::string_view character);

// The code points of |text|; none when it is not valid UTF-8 (the sequence
// refuses such a text before any synthesiser sees it).
std::vector<char32_t> codePointsOf(std::string_view text);

// What is typed for a code point of a translation: a chat line has one line,
// and Enter or Tab would send the message or move the focus, so a line feed
// or a tab is typed as a space; other controls and DEL type nothing.
std::optional<char32_t> typedCodePoint(char32_t codePoint);
std::optional<char32_t> typedCodePoint(std::string_view character);

// How many bytes |codePoint| takes in UTF-8: what a game's text buffer holds
// of it.
int utf8Bytes(char32_t codePoint);

// Gives up typing because a stop signal came.
[[noreturn]] void throwTypingStopped();

// Gives up because the window remembered at the closing press no longer has
// the focus; |typed|: some keys already went into it.
[[noreturn]] void throwChatWindowLostFocus(bool typed);

// Gives up before the first key because the user still holds one: typed
// over, a held W joins the chord as Ctrl+W, and its repeats land in the text.
[[noreturn]] void throwKeysStillHeld();

}  // namespace chatglot::platform
