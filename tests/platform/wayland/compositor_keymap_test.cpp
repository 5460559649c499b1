#include "platform/wayland/compositor_keymap.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>

#include "tests/support/weston.h"
#include "tests/support/xvfb.h"

namespace chatglot::platform {
namespace {

// Sets one variable of this process for as long as it lives.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (had_)
      ::setenv(name_, old_.c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// Waits on the socket, as the listener does, until |done| or 20 s.
template <typename Done>
bool dispatchUntil(CompositorKeymap& keymap, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline || keymap.lost()) return false;
    pollfd readable = {keymap.fd(), POLLIN, 0};
    ::poll(&readable, 1, 100);
    keymap.dispatch();
  }
  return true;
}

// Weston's seat here is the outer X server's keyboard, with that server's
// layout: a change of it is a new keymap of the compositor.
TEST(CompositorKeymap, ArrivesWithoutFocusAndAgainAtEachChange) {
  test::Xvfb outer;
  test::ScopedDisplay onOuter(outer.display());
  ASSERT_EQ(std::system(("setxkbmap -display " + outer.display() + " us").c_str()), 0);
  test::NestedWeston weston(outer.display());
  ScopedVariable runtime("XDG_RUNTIME_DIR", weston.runtimeDirectory());
  ScopedVariable socket("WAYLAND_DISPLAY", weston.waylandDisplay());

  auto keymap = CompositorKeymap::connect();
  ASSERT_NE(keymap, nullptr);
  keymap->roundTrip();
  ASSERT_FALSE(keymap->keymapText().empty());
  EXPECT_NE(keymap->keymapText().find("xkb_keymap"), std::string::npos);
  EXPECT_EQ(keymap->keymapText().find("udiaeresis"), std::string::npos);
  const auto first = keymap->generation();
  EXPECT_GT(keymap->repeatRate(), 0);

  ASSERT_EQ(std::system(("setxkbmap -display " + outer.display() + " de").c_str()), 0);
  ASSERT_TRUE(dispatchUntil(*keymap, [&] { return keymap->generation() != first; }))
      << "no new keymap after the layout changed";
  EXPECT_NE(keymap->keymapText().find("udiaeresis"), std::string::npos);

  weston.stop();
  EXPECT_TRUE(dispatchUntil(*keymap, [&] { return keymap->lost(); }));
  EXPECT_NE(keymap->keymapText().find("udiaeresis"), std::string::npos) << "the last keymap stays";
}

TEST(CompositorKeymap, NoCompositorIsNoKeymapSource) {
  ScopedVariable runtime("XDG_RUNTIME_DIR", "/nonexistent");
  ScopedVariable socket("WAYLAND_DISPLAY", "wayland-none");
  EXPECT_EQ(CompositorKeymap::connect(), nullptr);
}

TEST(ConfiguredLayout, ReadsDebiansKeyboardFile) {
  std::istringstream file(
      "# KEYBOARD CONFIGURATION FILE\n"
      "XKBMODEL=\"pc105\"\n"
      "XKBLAYOUT=\"de,ru\"\n"
      "  XKBVARIANT='nodeadkeys,'\n"
      "XKBOPTIONS=grp:alt_shift_toggle\n"
      "BACKSPACE=\"guess\"\n");
  const ConfiguredLayout layout = configuredLayout(file);
  EXPECT_EQ(layout.model, "pc105");
  EXPECT_EQ(layout.layout, "de,ru");
  EXPECT_EQ(layout.variant, "nodeadkeys,");
  EXPECT_EQ(layout.options, "grp:alt_shift_toggle");
  const xkb_rule_names names = layout.names();
  EXPECT_EQ(names.rules, nullptr) << "left to libxkbcommon";
  EXPECT_STREQ(names.layout, "de,ru");

  std::istringstream empty("");
  EXPECT_EQ(configuredLayout(empty).names().layout, nullptr);
}

}  // namespace
}  // namespace chatglot::platform
