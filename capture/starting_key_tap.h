#pragma once

#include <string_view>

namespace chatglot {

// True for the key text of a modifier (Alt, AltGr, Shift, Ctrl or Super, either
// side). Such a starting key counts as pressed when it is tapped, so that it
// still works as a modifier: AltGr+q types "@" into the phrase.
bool isModifierKey(std::string_view keyText);

// Between the key listener and `start`, which sees presses only. A press of a
// starting key that is a modifier is held back; its release hands `start` that
// press when no other key was pressed while it was down (a tap). Every other
// press goes to `start` as it comes. Failures of `start` pass through.
void takeKeyPress(std::string_view keyText);
void takeKeyRelease(std::string_view keyText);

}  // namespace chatglot
