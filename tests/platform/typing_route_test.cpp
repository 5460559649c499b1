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
  const std::vector<Case> cases = {
      {{true, true, true}, TypingRoute::x11},  // an X client's window: XTest, whatever else is there
      {{true, false, false}, TypingRoute::x11},
      {{false, true, true}, TypingRoute::virtualKeyboard},
      {{false, true, false}, TypingRoute::virtualKeyboard},
      {{false, false, true}, TypingRoute::uinput},
      {{false, false, false}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(chooseTypingRoute(c.offers), c.route)
        << c.offers.xClientFocused << c.offers.virtualKeyboard << c.offers.uinput;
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
  int made = 0;

  std::unique_ptr<RoutedSynthesiser> synthesiser(bool withVirtualKeyboard = true) {
    auto factory = [this](std::shared_ptr<std::vector<std::string>> log) -> SynthesiserFactory {
      return [this, log] {
        ++made;
        return std::make_unique<test::RecordingSynthesiser>(log);
      };
    };
    return std::make_unique<RoutedSynthesiser>(std::make_unique<ScriptedProbe>(offers), factory(x11),
                                               withVirtualKeyboard ? factory(virtualKeyboard) : SynthesiserFactory{},
                                               SynthesiserFactory{});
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

}  // namespace
}  // namespace chatglot::platform
