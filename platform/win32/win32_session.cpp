#include "platform/backends.h"

namespace chatglot::platform {

// A Windows desktop reaches every window the synthesiser may type into, but
// those of programs running as administrator, which only a failure can tell.
std::string sessionNotice() { return {}; }

std::string typingNotice() { return {}; }

}  // namespace chatglot::platform
