#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace chatglot {

// The key text with every apostrophe deleted. The one exception is the
// apostrophe key itself ("'''"), which keeps its character: otherwise every
// apostrophe typed in a message would be lost.
std::string normaliseKeyText(std::string_view keyText);

// A key name a user can choose, written "Key." + name.
struct KeyName {
  std::string_view name;         // "alt_r"
  std::string_view description;  // "right Alt"
};

// Every named key the listener reports. Left-hand keys of a pair are reported
// by the plain name ("shift", "ctrl", "alt", "cmd"), right-hand ones with "_r".
std::span<const KeyName> keyNames();

// True for "Key." followed by a name of keyNames().
bool isKnownKeyName(std::string_view keyText);

// True when some key press, normalised, reads as |text|: a known key name,
// "Key.code_" and a key code, or what one key types: a single character
// other than the space (the space bar reads as "Key.space"), or the few
// letters a ligature key types at once (lam-alef), never ASCII ones.
bool canBeAKeyText(std::string_view text);

// The known key name that |text| spells in other letter case ("key.F8" gives
// "Key.f8"), if there is one.
std::optional<std::string> knownKeyNameIgnoringCase(std::string_view text);

}  // namespace chatglot
