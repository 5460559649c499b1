#include "platform/x11/x11_key_text.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <string>
#include <vector>

#include "capture/key_text.h"
#include "capture/starting_key_tap.h"

namespace chatglot::platform::x11 {
namespace {

TEST(X11KeyText, FromKeysymAndPhysicalKey) {
  const struct {
    xkb_keysym_t keysym;
    const char* keyName;
    const char* text;
  } cases[] = {
      {XKB_KEY_a, "AC01", "'a'"},
      {XKB_KEY_A, "AC01", "'A'"},
      {XKB_KEY_apostrophe, "AC11", "'''"},
      {XKB_KEY_udiaeresis, "AD11", "'ü'"},
      {XKB_KEY_Cyrillic_zhe, "AC02", "'ж'"},
      {XKB_KEY_EuroSign, "AD03", "'€'"},
      {XKB_KEY_KP_1, "KP1", "'1'"},
      {XKB_KEY_space, "SPCE", "Key.space"},
      {XKB_KEY_Return, "RTRN", "Key.enter"},
      {XKB_KEY_KP_Enter, "KPEN", "Key.enter"},
      {XKB_KEY_BackSpace, "BKSP", "Key.backspace"},
      {XKB_KEY_ISO_Left_Tab, "TAB", "Key.tab"},
      {XKB_KEY_Escape, "ESC", "Key.esc"},
      {XKB_KEY_F1, "FK01", "Key.f1"},
      {XKB_KEY_F20, "FK20", "Key.f20"},
      {XKB_KEY_KP_Left, "KP4", "Key.left"},
      {XKB_KEY_Shift_L, "LFSH", "Key.shift"},
      {XKB_KEY_Shift_R, "RTSH", "Key.shift_r"},
      {XKB_KEY_Control_L, "LCTL", "Key.ctrl"},
      {XKB_KEY_Control_R, "RCTL", "Key.ctrl_r"},
      {XKB_KEY_Alt_L, "LALT", "Key.alt"},
      {XKB_KEY_Meta_L, "LALT", "Key.alt"},
      {XKB_KEY_Super_R, "RWIN", "Key.cmd_r"},
      {XKB_KEY_Caps_Lock, "CAPS", "Key.caps_lock"},
      {XKB_KEY_XF86AudioPlay, "I172", "Key.media_play_pause"},
      // Right Alt keeps its name whatever the layout puts on it.
      {XKB_KEY_Alt_R, "RALT", "Key.alt_r"},
      {XKB_KEY_ISO_Level3_Shift, "RALT", "Key.alt_r"},
      {XKB_KEY_Multi_key, "RALT", "Key.alt_r"},
      {XKB_KEY_ISO_Level3_Shift, "LVL3", "Key.alt_gr"},
      {XKB_KEY_Mode_switch, "MENU", "Key.alt_gr"},
      // Neither character nor name: the keycode.
      {XKB_KEY_dead_acute, "AE12", "Key.code_21"},
      {XKB_KEY_NoSymbol, "I250", "Key.code_21"},
      {XKB_KEY_XF86Sleep, "I150", "Key.code_21"},
      {XKB_KEY_KP_Begin, "KP5", "Key.code_21"},
  };
  for (const auto& c : cases) EXPECT_EQ(keyText(c.keysym, c.keyName, 21), c.text) << std::hex << c.keysym;
}

// A modifier chosen as the starting key counts when tapped, so that it still
// works as a modifier: every modifier key as the listener names it is one to
// that rule, and no other key is.
TEST(X11KeyText, ModifierKeysAreTappedStartingKeys) {
  const struct {
    xkb_keysym_t keysym;
    const char* keyName;
    bool modifier;
  } cases[] = {
      {XKB_KEY_Shift_L, "LFSH", true},          {XKB_KEY_Shift_R, "RTSH", true},
      {XKB_KEY_Control_L, "LCTL", true},        {XKB_KEY_Control_R, "RCTL", true},
      {XKB_KEY_Alt_L, "LALT", true},            {XKB_KEY_Meta_L, "LALT", true},
      {XKB_KEY_Alt_R, "RALT", true},            {XKB_KEY_ISO_Level3_Shift, "RALT", true},
      {XKB_KEY_ISO_Level3_Shift, "LVL3", true}, {XKB_KEY_Mode_switch, "MENU", true},
      {XKB_KEY_Super_L, "LWIN", true},          {XKB_KEY_Super_R, "RWIN", true},
      {XKB_KEY_Caps_Lock, "CAPS", false},       {XKB_KEY_Num_Lock, "NMLK", false},
      {XKB_KEY_Menu, "COMP", false},            {XKB_KEY_F8, "FK08", false},
      {XKB_KEY_space, "SPCE", false},           {XKB_KEY_a, "AC01", false},
  };
  for (const auto& c : cases) {
    const std::string text = keyText(c.keysym, c.keyName, 21);
    EXPECT_EQ(isModifierKey(text), c.modifier) << text;
  }
}

// Whatever a keysym is, its key text is a quoted printable character, a name
// users can look up, or the keycode form.
TEST(X11KeyText, NamesAreAllInTheVocabulary) {
  const std::pair<xkb_keysym_t, xkb_keysym_t> ranges[] = {
      {0x0, 0x2000}, {0xfe00, 0xffff}, {0x1008ff00, 0x1008ffff}, {0x1000000, 0x1000100}};
  for (const auto& [first, last] : ranges) {
    for (xkb_keysym_t keysym = first; keysym <= last; ++keysym) {
      const std::string text = keyText(keysym, "", 9);
      if (text.starts_with("Key.")) {
        EXPECT_TRUE(isKnownKeyName(text) || text == "Key.code_9") << std::hex << keysym << " " << text;
      } else {
        ASSERT_GE(text.size(), 3u);
        EXPECT_EQ(text.front(), '\'');
        EXPECT_EQ(text.back(), '\'');
        const auto byte = static_cast<unsigned char>(text[1]);
        EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << std::hex << keysym;
      }
    }
  }
}

}  // namespace
}  // namespace chatglot::platform::x11

namespace chatglot::platform::x11 {
namespace {

// Each press of a sequence through the en_US compose table, as the GTK entry
// shows them: what composes is one character, and nothing after a dead key is
// lost.
TEST(X11DeadKeys, SequencesReadAsTheGtkEntryShowsThem) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_compose_table* table = xkb_compose_table_new_from_locale(context, "en_US.UTF-8", XKB_COMPOSE_COMPILE_NO_FLAGS);
  ASSERT_NE(table, nullptr);
  const std::vector<xkb_keysym_t> lamAlef = {0x1000644, 0x1000627};
  const struct {
    std::vector<std::vector<xkb_keysym_t>> presses;
    std::vector<std::string> texts;
  } cases[] = {
      {{{XKB_KEY_dead_acute}, {XKB_KEY_e}}, {"'é'"}},
      {{{XKB_KEY_dead_circumflex}, {XKB_KEY_Shift_L}, {XKB_KEY_E}}, {"Key.shift", "'Ê'"}},
      {{{XKB_KEY_dead_circumflex}, {XKB_KEY_ISO_Level3_Shift}, {XKB_KEY_y}}, {"Key.alt_gr", "'ŷ'"}},
      {{{XKB_KEY_dead_tilde}, {XKB_KEY_a}}, {"'ã'"}},
      {{{XKB_KEY_dead_acute}, {XKB_KEY_space}}, {"'''"}},
      {{{XKB_KEY_dead_circumflex}, {XKB_KEY_space}}, {"'^'"}},
      {{{XKB_KEY_dead_acute}, {XKB_KEY_dead_acute}}, {"'´'"}},
      // Composing nothing: the dead key's mark, then the key that ended it.
      {{{XKB_KEY_dead_acute}, {XKB_KEY_t}}, {"'´'", "'t'"}},
      {{{XKB_KEY_dead_diaeresis}, {XKB_KEY_Q}}, {"'¨'", "'Q'"}},
      {{{XKB_KEY_dead_acute}, {XKB_KEY_dead_grave}, {XKB_KEY_y}}, {"'´'", "'`'", "'y'"}},
      {{{XKB_KEY_dead_circumflex}, {XKB_KEY_F8}}, {"'^'", "Key.f8"}},
      {{{XKB_KEY_dead_acute}, {XKB_KEY_Left}}, {"'´'", "Key.left"}},
      {{{XKB_KEY_dead_acute}, {XKB_KEY_Escape}}, {"'´'", "Key.esc"}},
      {{{XKB_KEY_dead_acute}, {XKB_KEY_Return}}, {"'´'", "Key.enter"}},
      {{{XKB_KEY_dead_acute}, lamAlef}, {"'´'", "'لا'"}},
      // Backspace takes the dead key back and no more.
      {{{XKB_KEY_a}, {XKB_KEY_dead_acute}, {XKB_KEY_BackSpace}, {XKB_KEY_b}}, {"'a'", "'b'"}},
      {{lamAlef, {XKB_KEY_adiaeresis}, {XKB_KEY_ssharp}}, {"'لا'", "'ä'", "'ß'"}},
      {{{XKB_KEY_Multi_key}, {XKB_KEY_o}, {XKB_KEY_c}}, {"'©'"}},
      {{{XKB_KEY_Multi_key}, {XKB_KEY_o}, {XKB_KEY_F8}}, {"'o'", "Key.f8"}},
  };
  for (const auto& c : cases) {
    DeadKeys deadKeys(table);
    std::vector<std::string> texts;
    for (const auto& keysyms : c.presses) {
      const std::string plain = keyText(keysyms, "", 21);
      for (std::string& text : deadKeys.press(keysyms, plain, 21)) texts.push_back(std::move(text));
    }
    EXPECT_EQ(texts, c.texts) << testing::PrintToString(c.presses);
  }
  DeadKeys withoutTable(nullptr);
  const xkb_keysym_t acute = XKB_KEY_dead_acute;
  EXPECT_EQ(withoutTable.press({&acute, 1}, "Key.code_21", 21), std::vector<std::string>{"Key.code_21"});
  xkb_compose_table_unref(table);
  xkb_context_unref(context);
}

}  // namespace
}  // namespace chatglot::platform::x11
