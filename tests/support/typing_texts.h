#pragma once

// The messages every receiver is typed with: each one hard for a different
// reason, compared code point exact in the receiving program.

#include <array>
#include <string_view>

namespace chatglot::test {

struct TypingText {
  std::string_view name;  // a test-name-safe label
  std::string_view text;  // UTF-8
};

// ASCII punctuation, with the parentheses a keyboard types as Shift+9 and
// Shift+0 though the layout also has them on the keypad.
inline constexpr TypingText kAsciiText{
    "Ascii", "Hello (world)! It's 5 o'clock: ready? [yes/no] {a_b} #1 @me ~50% & \"quotes\", <ok>; back\\slash "
             "a+b=c | 3*4^2 -$9"};

// No Cyrillic in a US layout: every letter needs a spare keycode.
inline constexpr TypingText kCyrillicText{"Cyrillic", "Добрый вечер, друзья! Увидимся завтра в восемь."};

// 49 distinct characters, none in the layout: more than one round of spare
// keycodes, so keycodes are rebound while earlier presses of them may still
// be on their way to the receiver.
inline constexpr TypingText kJapaneseText{
    "Japanese",
    "今日の試合は本当に楽しかったです。明日の夜八時にまた集まって、新しい地図で一緒に練習しませんか？"
    "負けた人は皆に飲み物を買うことにしよう。"};

// Latin-1 capitals and ß (absent from a US layout) and emoji beyond the
// Basic Multilingual Plane.
inline constexpr TypingText kLatinEmojiText{"LatinEmoji", "ÀÉÎÕÜ Ç Ñ Æ Ø Å Straße 😀👍🎉"};

inline constexpr std::array<TypingText, 4> kTypingTexts{kAsciiText, kCyrillicText, kJapaneseText, kLatinEmojiText};

}  // namespace chatglot::test
