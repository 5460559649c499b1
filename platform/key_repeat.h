#pragma once

// What a listener reports of a held key's repeats, on every platform.

#include <string_view>

namespace chatglot::platform {

// Only repeats that change a chat line's text are reported: a held starting
// key, arrow or F-key must not open and close a capture. |text| is the key
// text of the repeated press.
inline bool repeatChangesText(std::string_view text) {
  return text.starts_with('\'') || text == "Key.space" || text == "Key.backspace";
}

}  // namespace chatglot::platform
