#include "platform/session_env.h"

#include <cstdlib>
#include <string_view>

namespace chatglot::platform {

bool envSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

bool inWaylandSession() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return envSet("WAYLAND_DISPLAY") || (type != nullptr && std::string_view(type) == "wayland");
}

}  // namespace chatglot::platform
