#include "platform/typed_character.h"

#include <utf8.h>

#include "platform/failure.h"

namespace chatglot::platform {

std::optional<char32_t> singleCodePoint(std::string_view character) {
  if (character.empty() || !utf8::is_valid(character.begin(), character.end())) return std::nullopt;
  auto it = character.begin();
  const auto codePoint = static_cast<char32_t>(utf8::next(it, character.end()));
  if (it != character.end()) return std::nullopt;
  return codePoint;
}

std::vector<char32_t> codePointsOf(std::string_view text) {
  std::vector<char32_t> codePoints;
  if (!utf8::is_valid(text.begin(), text.end())) return codePoints;
  for (auto it = text.begin(); it != text.end();) codePoints.push_back(static_cast<char32_t>(utf8::next(it, text.end())));
  return codePoints;
}

std::optional<char32_t> typedCodePoint(char32_t codePoint) {
  if (codePoint == U'\n' || codePoint == U'\t') return U' ';
  if (codePoint < 0x20 || (codePoint >= 0x7f && codePoint <= 0x9f)) return std::nullopt;
  return codePoint;
}

std::optional<char32_t> typedCodePoint(std::string_view character) {
  const auto codePoint = singleCodePoint(character);
  if (!codePoint) return std::nullopt;
  return typedCodePoint(*codePoint);
}

int utf8Bytes(char32_t codePoint) {
  char bytes[4];
  return static_cast<int>(utf8::unchecked::append(codePoint, bytes) - bytes);
}

void throwTypingStopped() {
  throw Failure("typing was cut short because chatglot is ending; the chat line holds part of the translation.");
}

void throwChatWindowLostFocus(bool typed) {
  if (typed)
    throw Failure("typing stopped because the chat window lost the focus; its chat line holds part of the "
                  "translation. Your message is kept: your next capture sends it again.");
  throw Failure("the translation was not typed because the chat window lost the focus. Your message is kept: your "
                "next capture sends it again.");
}

void throwKeysStillHeld() {
  throw Failure("the translation was not typed because a key was still held down a second after the closing "
                "press; release your keys, then press the starting key twice. Your message is kept: your next "
                "capture sends it again.");
}

}  // namespace chatglot::platform
