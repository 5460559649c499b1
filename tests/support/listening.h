#pragma once

#include <string_view>

#include "tests/support/hardware_keys.h"
#include "tests/support/receivers.h"
#include "tests/support/stand_in_server.h"

namespace chatglot::test {

// For chatglot just past its dialogue: taps |startingKey| until an empty
// capture reaches |server|, then waits until chatglot has typed its answer
// ("ready") into |entry| and empties the entry again. From then on chatglot
// listens and is idle; keys pressed while it still typed would be handled
// after. The server answers by default again afterwards. False if chatglot
// never listened.
bool waitUntilListening(StandInServer& server, HardwareKeyboard& keys, LineProgram& entry,
                        std::string_view startingKey = "Key.alt_r");

}  // namespace chatglot::test
