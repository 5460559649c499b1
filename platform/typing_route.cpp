#include "platform/typing_route.h"

#include <cstdlib>

#include "platform/failure.h"

namespace chatglot::platform {

const char* const kNoRouteToFocus =
    "the translation was not typed because a native Wayland window has the focus and chatglot has no way to type "
    "into it on this desktop (nothing was pressed, and your message is kept): give chatglot access to /dev/uinput "
    "(see the user guide, \"Native Wayland windows\"), or run the game through Xwayland.";

std::optional<TypingRoute> chooseTypingRoute(const RouteOffers& offers) {
  if (offers.xClientFocused) return TypingRoute::x11;
  if (offers.kwinFakeInput) return TypingRoute::kwinFakeInput;
  if (offers.virtualKeyboard) return TypingRoute::virtualKeyboard;
  // Before uinput: on KDE it types every character, on GNOME as much.
  if (offers.remoteDesktopPortal) return TypingRoute::remoteDesktopPortal;
  if (offers.uinput) return TypingRoute::uinput;
  return std::nullopt;
}

std::string kwinFakeInputNotice(const FakeInputSession& session) {
  if (!session.kde || session.version >= 6) return {};
  const std::string fallback =
      session.portal   ? "until then chatglot types there through the desktop's remote desktop portal"
      : session.uinput ? "until then chatglot types there through /dev/uinput, only the characters of your layout"
                       : "until then chatglot cannot type there";
  if (session.version > 0)
    return "KWin offers chatglot its fake input only at version " + std::to_string(session.version) +
           ", which cannot type by keysym (version 6 can), so chatglot cannot type every character into native "
           "Wayland windows; update KDE Plasma (" + fallback + ").";
  return "KWin does not let chatglot type into native Wayland windows: no desktop file names chatglot's path (" +
         session.executable +
         ") with X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input; install chatglot's package, or run it with "
         "scripts/run.sh, which writes one to ~/.local/share/applications, then restart chatglot (" +
         fallback + ").";
}

bool portalTypesAnyKeysym(bool kwin, const char* kdeSessionVersion) {
  return kwin && kdeSessionVersion != nullptr && std::atoi(kdeSessionVersion) >= 6;
}

std::string portalNotice(PortalOutcome outcome, const std::string& detail, bool uinput) {
  const std::string instead =
      uinput ? "chatglot types into native Wayland windows through /dev/uinput instead, only the characters of your "
               "layout"
             : "chatglot cannot type into native Wayland windows";
  switch (outcome) {
    case PortalOutcome::notOffered:
    case PortalOutcome::allowed:
      return {};
    case PortalOutcome::denied:
      return "you did not allow chatglot to type through the desktop's remote desktop portal, so " + instead +
             "; to allow it, restart chatglot and accept the desktop's question.";
    case PortalOutcome::noAnswer:
      return "the desktop's remote desktop portal did not answer within " + detail + ", so " + instead +
             "; restart chatglot to be asked again.";
    case PortalOutcome::refused:
      return "the desktop's remote desktop portal did not let chatglot type (" + detail + "), so " + instead +
             "; restart chatglot to be asked again.";
  }
  return {};
}

namespace {

size_t index(TypingRoute route) { return static_cast<size_t>(route); }

}  // namespace

RoutedSynthesiser::RoutedSynthesiser(std::unique_ptr<RouteProbe> probe, SynthesiserFactory x11,
                                     SynthesiserFactory virtualKeyboard, SynthesiserFactory uinput,
                                     SynthesiserFactory kwinFakeInput, SynthesiserFactory remoteDesktopPortal)
    : probe_(std::move(probe)),
      factories_{std::move(x11), std::move(virtualKeyboard), std::move(uinput), std::move(kwinFakeInput),
                 std::move(remoteDesktopPortal)} {}

RoutedSynthesiser::~RoutedSynthesiser() { endSequence(); }

void RoutedSynthesiser::make(TypingRoute route) {
  auto& made = made_[index(route)];
  if (!made && factories_[index(route)]) made = factories_[index(route)]();
}

KeystrokeSynthesiser& RoutedSynthesiser::choose() {
  RouteOffers offers = probe_->offers();
  offers.xClientFocused = offers.xClientFocused && factories_[index(TypingRoute::x11)];
  offers.virtualKeyboard = offers.virtualKeyboard && factories_[index(TypingRoute::virtualKeyboard)];
  offers.uinput = offers.uinput && factories_[index(TypingRoute::uinput)];
  offers.kwinFakeInput = offers.kwinFakeInput && factories_[index(TypingRoute::kwinFakeInput)];
  offers.remoteDesktopPortal =
      offers.remoteDesktopPortal && factories_[index(TypingRoute::remoteDesktopPortal)];
  const auto route = chooseTypingRoute(offers);
  if (!route) throw Failure(kNoRouteToFocus);
  make(*route);
  route_ = route;
  return *made_[index(*route)];
}

KeystrokeSynthesiser* RoutedSynthesiser::current() { return route_ ? made_[index(*route_)].get() : nullptr; }

void RoutedSynthesiser::rememberTheFocusedWindow() {
  route_.reset();
  choose().rememberTheFocusedWindow();
}

void RoutedSynthesiser::beginSequence(std::string_view text) {
  KeystrokeSynthesiser* keyboard = current();
  try {
    if (keyboard == nullptr) keyboard = &choose();
    keyboard->beginSequence(text);
  } catch (...) {
    route_.reset();
    throw;
  }
  inSequence_ = true;
}

void RoutedSynthesiser::endSequence() noexcept {
  if (inSequence_)
    if (KeystrokeSynthesiser* keyboard = current()) keyboard->endSequence();
  inSequence_ = false;
  route_.reset();
}

void RoutedSynthesiser::confirmTyped() {
  if (KeystrokeSynthesiser* keyboard = current()) keyboard->confirmTyped();
}

void RoutedSynthesiser::press(NamedKey key) {
  if (KeystrokeSynthesiser* keyboard = current()) keyboard->press(key);
}

void RoutedSynthesiser::release(NamedKey key) {
  if (KeystrokeSynthesiser* keyboard = current()) keyboard->release(key);
}

void RoutedSynthesiser::press(std::string_view character) {
  if (KeystrokeSynthesiser* keyboard = current()) keyboard->press(character);
}

void RoutedSynthesiser::release(std::string_view character) {
  if (KeystrokeSynthesiser* keyboard = current()) keyboard->release(character);
}

}  // namespace chatglot::platform
