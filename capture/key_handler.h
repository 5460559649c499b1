#pragma once

#include <string>

namespace chatglot {

// The key handler: called by the listener for every key press, with its key
// text. Idle, it waits for the starting key; capturing, it collects the phrase
// until the starting key comes again, then has it translated and replaces the
// chat line of the window focused at that press with the translation.
// Failures of what it calls pass through; the phrase is kept when its
// translation was not typed in full, so the next capture sends it again.
void start(std::string key);

}  // namespace chatglot
