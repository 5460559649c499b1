#include "platform/typing_route.h"

#include "platform/failure.h"

namespace chatglot::platform {

const char* const kNoRouteToFocus =
    "the translation was not typed because a native Wayland window has the focus and chatglot has no way to type "
    "into it on this desktop (nothing was pressed, and your message is kept): give chatglot access to /dev/uinput "
    "(see the user guide, \"Native Wayland windows\"), or run the game through Xwayland.";

std::optional<TypingRoute> chooseTypingRoute(const RouteOffers& offers) {
  if (offers.xClientFocused) return TypingRoute::x11;
  if (offers.virtualKeyboard) return TypingRoute::virtualKeyboard;
  if (offers.uinput) return TypingRoute::uinput;
  return std::nullopt;
}

namespace {

size_t index(TypingRoute route) { return static_cast<size_t>(route); }

}  // namespace

RoutedSynthesiser::RoutedSynthesiser(std::unique_ptr<RouteProbe> probe, SynthesiserFactory x11,
                                     SynthesiserFactory virtualKeyboard, SynthesiserFactory uinput)
    : probe_(std::move(probe)), factories_{std::move(x11), std::move(virtualKeyboard), std::move(uinput)} {}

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
