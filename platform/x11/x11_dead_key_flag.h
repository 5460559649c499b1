#pragma once

namespace chatglot::platform::x11 {

// Set by the listener while the user's keys left a dead key pending in the
// focused program. That program would take our first key as the one that
// ends it: GTK and Qt swallow a select-all chord so, even after a Backspace
// cancelled it (GTK), and Xlib's input method composes Ctrl+A into "á". The
// synthesiser ends it first with a space, which every toolkit takes as the
// accent alone, erased with the rest. True once, then false.
void setDeadKeyPending(bool pending);
bool takeDeadKeyPending();
bool deadKeyPending();  // without taking it

}  // namespace chatglot::platform::x11
