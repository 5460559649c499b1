#include "tests/support/kwin_session.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/failure.h"
#include "platform/wayland/kwin_fake_input.h"

namespace chatglot::test {

namespace {

std::string ownExecutable() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

}  // namespace

std::string fromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string whyNoKwinFakeInput(const std::string& where) {
  if (fromEnvironment("WAYLAND_DISPLAY").empty()) return "no Wayland session (WAYLAND_DISPLAY unset); " + where;
  platform::wayland::FakeInputOffer offer;
  try {
    platform::wayland::newKwinFakeInputSynthesiser(platform::wayland::defaultWaylandPacing(), &offer);
  } catch (const Failure& failure) {
    return failure.what();
  }
  if (!offer.kdeGlobals) return "the compositor of WAYLAND_DISPLAY is not KWin";
  if (offer.version == 0)
    return "KWin does not advertise org_kde_kwin_fake_input to " + ownExecutable() +
           ": no desktop file with X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input names it";
  if (offer.version < platform::wayland::kFakeInputKeysymVersion)
    return "KWin advertises org_kde_kwin_fake_input only at version " + std::to_string(offer.version);
  return {};
}

}  // namespace chatglot::test
