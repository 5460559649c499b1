#include "platform/typing_route.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "tests/support/fakes.h"

namespace chatglot::platform {
namespace {

TEST(TypingRoute, ChoosesByTheFocusAndWhatTheDesktopOffers) {
  struct Case {
    RouteOffers offers;
    std::optional<TypingRoute> route;
  };
  // xClientFocused, virtualKeyboard, uinput, kwinFakeInput, remoteDesktopPortal
  const std::vector<Case> cases = {
      {{true, true, true, true}, TypingRoute::x11},  // an X client's window: XTest, whatever else is there
      {{true, false, false, false}, TypingRoute::x11},
      {{true, false, true, true}, TypingRoute::x11},
      {{false, true, true, false}, TypingRoute::virtualKeyboard},
      {{false, true, false, false}, TypingRoute::virtualKeyboard},
      {{false, false, true, false}, TypingRoute::uinput},
      {{false, false, false, false}, std::nullopt},
      // KWin's fake input before the virtual keyboard and uinput: every character, into any native window
      {{false, false, false, true}, TypingRoute::kwinFakeInput},
      {{false, false, true, true}, TypingRoute::kwinFakeInput},
      {{false, true, true, true}, TypingRoute::kwinFakeInput},
      // The portal after both (it asks the user once), before uinput: as much or more, no device rights
      {{false, false, true, false, true}, TypingRoute::remoteDesktopPortal},
      {{false, false, false, false, true}, TypingRoute::remoteDesktopPortal},
      {{false, true, true, false, true}, TypingRoute::virtualKeyboard},
      {{false, false, false, true, true}, TypingRoute::kwinFakeInput},
      {{true, false, false, false, true}, TypingRoute::x11},
  };
  for (const Case& c : cases)
    EXPECT_EQ(chooseTypingRoute(c.offers), c.route)
        << c.offers.xClientFocused << c.offers.virtualKeyboard << c.offers.uinput << c.offers.kwinFakeInput
        << c.offers.remoteDesktopPortal;
}

TEST(TypingRoute, AKdeSessionWithoutFakeInputSaysWhyOnceAndWhatToDo) {
  struct Case {
    FakeInputSession session;
    std::vector<std::string> says;  // empty: nothing said
  };
  const std::string exe = "/home/player/chatglot/build/release/chatglot";
  const std::vector<Case> cases = {
      {{false, 0, true, exe}, {}},  // not KDE: nothing to say of KWin
      {{false, 0, false, exe}, {}},
      {{true, 6, false, exe}, {}},  // advertised: the route is there
      {{true, 7, true, exe}, {}},
      {{true, 0, true, exe},
       {"no desktop file names chatglot's path (" + exe + ")", "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input",
        "scripts/run.sh", "~/.local/share/applications", "through /dev/uinput"}},
      {{true, 0, false, exe}, {"no desktop file", "cannot type there"}},
      {{true, 4, true, exe}, {"version 4", "update KDE Plasma", "through /dev/uinput"}},
      {{true, 0, false, exe, true}, {"no desktop file", "through the desktop's remote desktop portal"}},
  };
  for (const Case& c : cases) {
    const std::string notice = kwinFakeInputNotice(c.session);
    if (c.says.empty()) {
      EXPECT_EQ(notice, "") << c.session.kde << c.session.version;
      continue;
    }
    EXPECT_EQ(notice.find('\n'), std::string::npos) << "one line: " << notice;
    for (const std::string& part : c.says) EXPECT_NE(notice.find(part), std::string::npos) << part << " in " << notice;
  }
}

TEST(TypingRoute, ThePortalTypesBeyondTheLayoutOnlyOnPlasma6) {
  EXPECT_TRUE(portalTypesAnyKeysym(true, "6"));
  EXPECT_TRUE(portalTypesAnyKeysym(true, "7"));
  EXPECT_FALSE(portalTypesAnyKeysym(true, "5"));        // Plasma 5.27: not measured
  EXPECT_FALSE(portalTypesAnyKeysym(true, nullptr));    // KWin outside a Plasma session
  EXPECT_FALSE(portalTypesAnyKeysym(true, ""));
  EXPECT_FALSE(portalTypesAnyKeysym(false, "6"));       // GNOME's portal drops what the layout lacks
  EXPECT_FALSE(portalTypesAnyKeysym(false, nullptr));
}

class ScriptedProbe final : public RouteProbe {
 public:
  explicit ScriptedProbe(std::shared_ptr<RouteOffers> offers) : offers_(std::move(offers)) {}
  RouteOffers offers() override { return *offers_; }

 private:
  std::shared_ptr<RouteOffers> offers_;
};

struct Routes {
  std::shared_ptr<RouteOffers> offers = std::make_shared<RouteOffers>();
  std::shared_ptr<std::vector<std::string>> x11 = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::vector<std::string>> virtualKeyboard = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::vector<std::string>> uinput = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::vector<std::string>> kwinFakeInput = std::make_shared<std::vector<std::string>>();
  int made = 0;

  std::unique_ptr<RoutedSynthesiser> synthesiser(bool withVirtualKeyboard = true, bool withNative = false) {
    auto factory = [this](std::shared_ptr<std::vector<std::string>> log) -> SynthesiserFactory {
      return [this, log] {
        ++made;
        return std::make_unique<test::RecordingSynthesiser>(log);
      };
    };
    return std::make_unique<RoutedSynthesiser>(std::make_unique<ScriptedProbe>(offers), factory(x11),
                                               withVirtualKeyboard ? factory(virtualKeyboard) : SynthesiserFactory{},
                                               withNative ? factory(uinput) : SynthesiserFactory{},
                                               withNative ? factory(kwinFakeInput) : SynthesiserFactory{});
  }
};

void typeA(KeystrokeSynthesiser& keyboard) {
  keyboard.rememberTheFocusedWindow();
  keyboard.beginSequence("a");
  keyboard.press("a");
  keyboard.release("a");
  keyboard.endSequence();
}

TEST(RoutedSynthesiser, EachClosingPressTypesThroughTheRouteOfItsFocus) {
  Routes routes;
  auto keyboard = routes.synthesiser();
  routes.offers->virtualKeyboard = true;

  routes.offers->xClientFocused = true;
  typeA(*keyboard);
  routes.offers->xClientFocused = false;
  typeA(*keyboard);
  routes.offers->xClientFocused = true;
  typeA(*keyboard);

  const std::vector<std::string> sequence = {"focus", "begin a", "press a", "release a", "end"};
  std::vector<std::string> twice = sequence;
  twice.insert(twice.end(), sequence.begin(), sequence.end());
  EXPECT_EQ(*routes.x11, twice);
  EXPECT_EQ(*routes.virtualKeyboard, sequence);
  EXPECT_EQ(routes.made, 2);  // each route made once and kept
  EXPECT_FALSE(keyboard->route());
}

TEST(RoutedSynthesiser, AFocusNoRouteReachesFailsBeforeAnythingIsPressed) {
  Routes routes;
  auto keyboard = routes.synthesiser(false);
  routes.offers->virtualKeyboard = true;  // offered, but this build has no such route
  try {
    keyboard->rememberTheFocusedWindow();
    FAIL() << "typed with no route";
  } catch (const Failure& failure) {
    EXPECT_NE(std::string(failure.what()).find("message is kept"), std::string::npos);
  }
  // The chat functions begin their sequence anyway: it fails the same way.
  EXPECT_THROW(keyboard->beginSequence("a"), Failure);
  keyboard->press("a");
  keyboard->endSequence();
  EXPECT_TRUE(routes.x11->empty());
  EXPECT_EQ(routes.made, 0);
}

TEST(RoutedSynthesiser, ASequenceWithoutAClosingPressChoosesAtItsBeginning) {
  Routes routes;
  auto keyboard = routes.synthesiser();
  routes.offers->virtualKeyboard = true;
  keyboard->beginSequence("");
  keyboard->press(NamedKey::backspace);
  keyboard->endSequence();
  EXPECT_EQ(*routes.virtualKeyboard, (std::vector<std::string>{"begin ", "press backspace", "end"}));
}

// KDE Plasma with KWin's fake input and a uinput keyboard: a native window
// gets fake input, an X window XTest.
TEST(RoutedSynthesiser, ANativeWindowOnKdeGetsKwinFakeInputBeforeUinput) {
  Routes routes;
  auto keyboard = routes.synthesiser(false, true);
  routes.offers->uinput = true;
  routes.offers->kwinFakeInput = true;
  typeA(*keyboard);
  routes.offers->xClientFocused = true;
  typeA(*keyboard);
  routes.offers->xClientFocused = false;
  routes.offers->kwinFakeInput = false;  // a session whose KWin lets us not in: uinput
  typeA(*keyboard);
  const std::vector<std::string> sequence = {"focus", "begin a", "press a", "release a", "end"};
  EXPECT_EQ(*routes.kwinFakeInput, sequence);
  EXPECT_EQ(*routes.x11, sequence);
  EXPECT_EQ(*routes.uinput, sequence);
}

}  // namespace
}  // namespace chatglot::platform
