#pragma once

// Which keyboard types a message, chosen at each closing press by where the
// focus is, and the synthesiser that picks it. No device or display here:
// the routes and what the desktop offers come in from outside.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keystroke_synthesiser.h"

namespace chatglot::platform {

enum class TypingRoute {
  x11,              // XTest into an X client's window: every character, the receiver confirms
  virtualKeyboard,  // zwp_virtual_keyboard_v1 with our own keymap: every character
  uinput,           // a kernel keyboard: the characters of the compositor's layout
  kwinFakeInput,    // KWin's org_kde_kwin_fake_input by keysym: every character
  remoteDesktopPortal,  // the RemoteDesktop portal by keysym: KDE every character, GNOME its layout's
};

// What the desktop offers at a closing press.
struct RouteOffers {
  bool xClientFocused = false;  // the X input focus is on an X client's window
  bool virtualKeyboard = false;
  bool uinput = false;
  bool kwinFakeInput = false;  // advertised to us at version 6 or later
  bool remoteDesktopPortal = false;  // a portal session the user allowed at start-up
};

// The route for a closing press; nullopt when none can reach the focus.
std::optional<TypingRoute> chooseTypingRoute(const RouteOffers& offers);

// Asked at each closing press.
class RouteProbe {
 public:
  virtual ~RouteProbe() = default;
  virtual RouteOffers offers() = 0;
};

using SynthesiserFactory = std::function<std::unique_ptr<KeystrokeSynthesiser>()>;

// Types each sequence through the route chosen at the closing press
// (rememberTheFocusedWindow, or beginSequence when none came before). A route
// is made the first time it is chosen and kept; a route without a factory is
// never offered.
class RoutedSynthesiser final : public KeystrokeSynthesiser {
 public:
  RoutedSynthesiser(std::unique_ptr<RouteProbe> probe, SynthesiserFactory x11, SynthesiserFactory virtualKeyboard,
                    SynthesiserFactory uinput, SynthesiserFactory kwinFakeInput = {},
                    SynthesiserFactory remoteDesktopPortal = {});
  ~RoutedSynthesiser() override;

  // Made now, so that what fails to start says so before the dialogue.
  void make(TypingRoute route);

  // The route of the sequence under way or about to be.
  std::optional<TypingRoute> route() const { return route_; }

  void rememberTheFocusedWindow() override;
  void beginSequence(std::string_view text) override;
  void endSequence() noexcept override;
  void confirmTyped() override;
  void press(NamedKey key) override;
  void release(NamedKey key) override;
  void press(std::string_view character) override;
  void release(std::string_view character) override;

 private:
  KeystrokeSynthesiser& choose();
  KeystrokeSynthesiser* current();

  std::unique_ptr<RouteProbe> probe_;
  std::array<SynthesiserFactory, 5> factories_;
  std::array<std::unique_ptr<KeystrokeSynthesiser>, 5> made_;
  std::optional<TypingRoute> route_;
  bool inSequence_ = false;
};

// The line for a focus no route reaches.
extern const char* const kNoRouteToFocus;

// What a Wayland session says of KWin's fake input, at start-up.
struct FakeInputSession {
  bool kde = false;          // org_kde_* globals, or XDG_CURRENT_DESKTOP names KDE
  unsigned version = 0;      // fake input's version as advertised to us; 0: not advertised
  bool uinput = false;       // the uinput keyboard is there instead
  std::string executable;    // this program's absolute path
  bool portal = false;       // the RemoteDesktop portal types there instead (before uinput)
};

// The one line for a KDE session whose KWin does not let chatglot type by
// keysym (why, and what to do); empty when there is nothing to say.
std::string kwinFakeInputNotice(const FakeInputSession& session);

// Whether the RemoteDesktop portal types keysyms beyond the layout: only on
// KDE Plasma 6 (KWin, KDE_SESSION_VERSION 6 or later), whose portal types
// through KWin's fake input by keysym. GNOME's drops them; Plasma 5's is not
// measured.
bool portalTypesAnyKeysym(bool kwin, const char* kdeSessionVersion);

// How asking the RemoteDesktop portal at start-up ended.
enum class PortalOutcome {
  notOffered,  // no portal with a keyboard: nothing asked, nothing to say
  allowed,
  denied,      // the user cancelled the dialog
  noAnswer,    // nothing within the time limit
  refused,     // an error, or no keyboard among what was allowed
};

// The one line for a portal that does not type (what happened, what to do,
// and what types instead); empty for notOffered and allowed. |detail|: the
// portal's own words or the time limit, for refused and noAnswer.
std::string portalNotice(PortalOutcome outcome, const std::string& detail, bool uinput);

}  // namespace chatglot::platform
