// Every layout of xkeyboard-config's evdev rules: every key of the main block
// at level 1, with Shift and with AltGr, inside one capture closed by F8. The
// phrase is what a GTK entry shows, dead keys and all; the closing press is
// never lost. Prints a line per layout, "exact" or both texts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/state.h"
#include "capture/key_handler.h"
#include "platform/backends.h"
#include "tests/support/fakes.h"
#include "tests/support/hardware_keys.h"
#include "tests/support/receivers.h"
#include "tests/support/xvfb.h"

namespace chatglot {
namespace {

// Where the phrase is known to differ from the GTK entry. Keys of two letters
// at one level (lam-alef, Khmer vowels) are kept as their letters, which GTK
// shows as one presentation form; the rest are sequences of several dead keys
// that GTK's own compose table and the locale's end differently, and a few
// keysyms GTK maps to other characters (ie ⟨, et, mv).
const std::set<std::string, std::less<>> kKnownDifferences = {
    "ara", "eg", "iq", "kh", "ma", "my", "sy",               // two letters on one key
    "be", "et", "fi", "fr", "ie", "ml", "mv", "pt", "tg", "tw",  // a few keys each
};

std::vector<std::string> evdevLayouts() {
  std::ifstream rules("/usr/share/X11/xkb/rules/evdev.lst");
  std::vector<std::string> layouts;
  bool inLayouts = false;
  for (std::string line; std::getline(rules, line);) {
    if (line.starts_with("! ")) inLayouts = line == "! layout";
    else if (inLayouts && line.size() > 2) layouts.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  // "custom" is the user's own symbols file, which a stock install does not have.
  std::erase(layouts, "custom");
  return layouts;
}

TEST(LayoutSweep, EveryLayoutReadsAsTheGtkEntryShowsIt) {
  // The compose table of the locale the receivers run in.
  const char* old = std::getenv("LC_ALL");
  const std::string oldLocale = old != nullptr ? old : "";
  ::setenv("LC_ALL", "C.UTF-8", 1);
  test::Xvfb xvfb;
  test::ScopedDisplay scoped(xvfb.display());
  test::GtkEntry entry(xvfb.display());
  test::HardwareKeyboard keys(xvfb.display());
  resetState();
  usersKeyboardKeys = {.starting_key = "Key.f8", .select_all_the_written_message = "ctrl+a"};
  keyboard = std::make_unique<test::RecordingSynthesiser>(std::make_shared<std::vector<std::string>>());
  const auto requests = test::installFakeTranslation([](const std::string& text) { return text; });
  // evdev keycodes of the main block: TLDE, AE01-AE12, AD01-AD12, BKSL, AC01-AC11, LSGT, AB01-AB10.
  std::vector<unsigned> block = {49};
  for (unsigned k = 10; k <= 21; ++k) block.push_back(k);
  for (unsigned k = 24; k <= 35; ++k) block.push_back(k);
  block.push_back(51);
  for (unsigned k = 38; k <= 48; ++k) block.push_back(k);
  block.push_back(94);
  for (unsigned k = 52; k <= 61; ++k) block.push_back(k);
  constexpr unsigned shift = 50, altGr = 108, f8 = 74;

  int exact = 0, total = 0;
  for (const std::string& layout : evdevLayouts()) {
    test::runCommand({"setxkbmap", "-layout", layout}, xvfb.display());
    auto listener = platform::newKeyListener();
    std::mutex mutex;
    listener->start([&](std::string_view text) {
      std::lock_guard lock(mutex);
      start(std::string(text));
    });
    entry.setText("");
    requests->clear();
    phrase.clear();  // what a layout left behind is not the next one's
    keys.tap(f8);
    // AltGr only where right Alt is AltGr: elsewhere it is Alt, and Alt+key is
    // a shortcut, not text.
    const bool hasAltGr = test::runCommand({"xmodmap", "-pke"}, xvfb.display()).find("keycode 108 = ISO_Level3_Shift") !=
                          std::string::npos;
    for (const unsigned held : {0u, shift, altGr}) {
      if (held == altGr && !hasAltGr) continue;
      for (const unsigned key : block) {
        if (held != 0) keys.press(held);
        keys.tap(key);
        if (held != 0) keys.release(held);
      }
    }
    keys.tap(f8);
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(mutex);
        if (!requests->empty()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    listener->stop();
    std::string phrase;
    {
      std::lock_guard lock(mutex);
      phrase = requests->empty() ? "(no request)" : requests->front().text;
      start_traduction = false;
    }
    // Quick where the two agree; on a busy machine GTK may lag behind.
    const std::string shown = entry.settledText(phrase, std::chrono::seconds(2));
    ++total;
    EXPECT_NE(phrase, "(no request)") << layout << ": the closing press was lost";
    if (phrase == shown) {
      ++exact;
      std::printf("SWEEP %-6s exact\n", layout.c_str());
    } else {
      std::printf("SWEEP %-6s differs\n  phrase: %s\n  entry:  %s\n", layout.c_str(), phrase.c_str(), shown.c_str());
      EXPECT_TRUE(kKnownDifferences.contains(layout)) << layout << ": the phrase is not what the GTK entry shows";
    }
    std::fflush(stdout);
  }
  std::printf("SWEEP %d of %d exact\n", exact, total);
  EXPECT_GT(total, 90) << "the rules file lists too few layouts";
  if (old != nullptr)
    ::setenv("LC_ALL", oldLocale.c_str(), 1);
  else
    ::unsetenv("LC_ALL");
  resetState();
}

}  // namespace
}  // namespace chatglot
