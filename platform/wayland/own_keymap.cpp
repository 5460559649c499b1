#include "platform/wayland/own_keymap.h"

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <map>
#include <string_view>

#include "platform/typed_character.h"

namespace chatglot::platform::wayland {

namespace {

// Keys a client reads by their code (SDL maps evdev codes to scancodes, and
// a game checks Ctrl+A or Backspace by scancode): at their own codes.
constexpr uint32_t backspaceCode = KEY_BACKSPACE;
constexpr uint32_t ctrlCode = KEY_LEFTCTRL;
constexpr uint32_t superCode = KEY_LEFTMETA;

// The unshifted characters of a US keyboard's main block, at their codes.
struct UsKey {
  char32_t character;
  uint32_t code;
};
constexpr std::array usKeys{
    UsKey{U'1', KEY_1},          UsKey{U'2', KEY_2},          UsKey{U'3', KEY_3},         UsKey{U'4', KEY_4},
    UsKey{U'5', KEY_5},          UsKey{U'6', KEY_6},          UsKey{U'7', KEY_7},         UsKey{U'8', KEY_8},
    UsKey{U'9', KEY_9},          UsKey{U'0', KEY_0},          UsKey{U'-', KEY_MINUS},     UsKey{U'=', KEY_EQUAL},
    UsKey{U'q', KEY_Q},          UsKey{U'w', KEY_W},          UsKey{U'e', KEY_E},         UsKey{U'r', KEY_R},
    UsKey{U't', KEY_T},          UsKey{U'y', KEY_Y},          UsKey{U'u', KEY_U},         UsKey{U'i', KEY_I},
    UsKey{U'o', KEY_O},          UsKey{U'p', KEY_P},          UsKey{U'[', KEY_LEFTBRACE}, UsKey{U']', KEY_RIGHTBRACE},
    UsKey{U'a', KEY_A},          UsKey{U's', KEY_S},          UsKey{U'd', KEY_D},         UsKey{U'f', KEY_F},
    UsKey{U'g', KEY_G},          UsKey{U'h', KEY_H},          UsKey{U'j', KEY_J},         UsKey{U'k', KEY_K},
    UsKey{U'l', KEY_L},          UsKey{U';', KEY_SEMICOLON},  UsKey{U'\'', KEY_APOSTROPHE}, UsKey{U'`', KEY_GRAVE},
    UsKey{U'\\', KEY_BACKSLASH}, UsKey{U'z', KEY_Z},          UsKey{U'x', KEY_X},         UsKey{U'c', KEY_C},
    UsKey{U'v', KEY_V},          UsKey{U'b', KEY_B},          UsKey{U'n', KEY_N},         UsKey{U'm', KEY_M},
    UsKey{U',', KEY_COMMA},      UsKey{U'.', KEY_DOT},        UsKey{U'/', KEY_SLASH},     UsKey{U' ', KEY_SPACE},
};

// Every other character gets a code past those of real keys, which no
// program or compositor gives a meaning of its own.
constexpr uint32_t firstFreeCode = 0x200;

std::string keysymName(xkb_keysym_t keysym) {
  char name[64];
  if (xkb_keysym_get_name(keysym, name, sizeof name) <= 0) return {};
  return name;
}

}  // namespace

OwnKeymap::OwnKeymap(std::span<const char32_t> text) {
  // keycode (xkb) -> keysym name
  std::map<uint32_t, std::string> symbols;
  for (const UsKey& key : usKeys) {
    keys_.emplace(key.character, key.code);
    symbols.emplace(key.code + 8, keysymName(xkb_utf32_to_keysym(key.character)));
  }
  uint32_t next = firstFreeCode;
  for (char32_t codePoint : text) {
    const auto typed = typedCodePoint(codePoint);
    if (!typed || keys_.contains(*typed)) continue;
    const xkb_keysym_t keysym = xkb_utf32_to_keysym(*typed);
    if (keysym == XKB_KEY_NoSymbol) continue;
    const std::string name = keysymName(keysym);
    if (name.empty()) continue;
    keys_.emplace(*typed, next);
    symbols.emplace(next + 8, name);
    ++next;
  }
  symbols.emplace(backspaceCode + 8, "BackSpace");
  symbols.emplace(ctrlCode + 8, "Control_L");
  symbols.emplace(superCode + 8, "Super_L");
  // GTK 3 never acts on the highest keycode of a keymap: a key nothing uses
  // comes last.
  const uint32_t spare = std::max(next, firstFreeCode) + 8;
  symbols.emplace(spare, "VoidSymbol");

  std::string keycodes, keys;
  for (const auto& [keycode, name] : symbols) {
    keycodes += "    <K" + std::to_string(keycode) + "> = " + std::to_string(keycode) + ";\n";
    keys += "    key <K" + std::to_string(keycode) + "> { [ " + name + " ] };\n";
  }
  text_ = "xkb_keymap {\n"
          "  xkb_keycodes \"chatglot\" {\n    minimum = 8;\n    maximum = " +
          std::to_string(spare) + ";\n" + keycodes +
          "  };\n"
          "  xkb_types \"chatglot\" { include \"complete\" };\n"
          "  xkb_compat \"chatglot\" { include \"complete\" };\n"
          "  xkb_symbols \"chatglot\" {\n" +
          keys + "    modifier_map Control { <K" + std::to_string(ctrlCode + 8) + "> };\n" +
          "    modifier_map Mod4 { <K" + std::to_string(superCode + 8) + "> };\n" + "  };\n};\n";
}

std::optional<uint32_t> OwnKeymap::key(char32_t codePoint) const {
  const auto found = keys_.find(codePoint);
  if (found == keys_.end()) return std::nullopt;
  return found->second;
}

uint32_t OwnKeymap::key(NamedKey named) const {
  switch (named) {
    case NamedKey::ctrl: return ctrlCode;
    case NamedKey::cmd: return superCode;
    case NamedKey::backspace: return backspaceCode;
  }
  return backspaceCode;
}

// Real modifiers, as the modifier_map lines above put them: Control is bit
// 2, Mod4 bit 6.
uint32_t OwnKeymap::modifierMask(NamedKey named) const {
  switch (named) {
    case NamedKey::ctrl: return 1u << 2;
    case NamedKey::cmd: return 1u << 6;
    case NamedKey::backspace: return 0;
  }
  return 0;
}

}  // namespace chatglot::platform::wayland
