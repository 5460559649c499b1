#pragma once

#include <chrono>
#include <string>

namespace chatglot::platform::uinput {

// Waits up to |wait| until no key is down on any keyboard this process can
// read (/dev/input/event*, EVIOCGKEY), leaving out the device at |ownNode|;
// false when one still is. True at once where none can be read. Throws when
// a stop is requested.
bool waitForReleasedKeys(std::chrono::milliseconds wait, const std::string& ownNode = {});

}  // namespace chatglot::platform::uinput
