#pragma once

// What the tests and the benchmark that type through KWin's fake input ask
// of the session they run in.

#include <string>

namespace chatglot::test {

// The variable |name| of the environment, "" when unset.
std::string fromEnvironment(const char* name);

// Why this process cannot type through KWin's fake input here, naming
// |where| it is meant to run when there is no Wayland session; empty when it
// can.
std::string whyNoKwinFakeInput(const std::string& where);

}  // namespace chatglot::test
