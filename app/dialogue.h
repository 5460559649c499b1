#pragma once

#include <string_view>

#include "platform/console.h"

namespace chatglot {

// The address printed after "Read the documentation : ".
std::string_view documentationAddress();

// Sets the capture state, points the user to the documentation, asks the
// three questions and fills the user settings. An empty answer, or input that
// has ended, takes the default; any other answer is kept exactly as typed,
// but a starting key no key can give, which is refused in one line and asked
// for again.
void askForTheUserSettings(platform::Console& console);

}  // namespace chatglot
