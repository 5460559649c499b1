#include "capture/key_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <vector>
#include <utf8.h>

namespace chatglot {

std::string normaliseKeyText(std::string_view keyText) {
  if (keyText == "'''") return "'";
  std::string normalised;
  normalised.reserve(keyText.size());
  std::copy_if(keyText.begin(), keyText.end(), std::back_inserter(normalised),
               [](char c) { return c != '\''; });
  return normalised;
}

namespace {

constexpr std::array kKeyNames = std::to_array<KeyName>({
    {"alt", "left Alt"},
    {"alt_r", "right Alt (AltGr on layouts that have it)"},
    {"alt_gr", "AltGr on a key other than right Alt"},
    {"backspace", "Backspace"},
    {"caps_lock", "Caps Lock"},
    {"cmd", "left Super (Windows key)"},
    {"cmd_r", "right Super (Windows key)"},
    {"ctrl", "left Ctrl"},
    {"ctrl_r", "right Ctrl"},
    {"delete", "Delete"},
    {"down", "down arrow"},
    {"end", "End"},
    {"enter", "Enter (either Enter key)"},
    {"esc", "Escape"},
    {"f1", "F1"},
    {"f2", "F2"},
    {"f3", "F3"},
    {"f4", "F4"},
    {"f5", "F5"},
    {"f6", "F6"},
    {"f7", "F7"},
    {"f8", "F8"},
    {"f9", "F9"},
    {"f10", "F10"},
    {"f11", "F11"},
    {"f12", "F12"},
    {"f13", "F13"},
    {"f14", "F14"},
    {"f15", "F15"},
    {"f16", "F16"},
    {"f17", "F17"},
    {"f18", "F18"},
    {"f19", "F19"},
    {"f20", "F20"},
    {"home", "Home"},
    {"insert", "Insert"},
    {"left", "left arrow"},
    {"media_next", "next track"},
    {"media_play_pause", "play/pause"},
    {"media_previous", "previous track"},
    {"media_volume_down", "volume down"},
    {"media_volume_mute", "mute"},
    {"media_volume_up", "volume up"},
    {"menu", "Menu (context menu key)"},
    {"num_lock", "Num Lock"},
    {"page_down", "Page Down"},
    {"page_up", "Page Up"},
    {"pause", "Pause/Break"},
    {"print_screen", "Print Screen"},
    {"right", "right arrow"},
    {"scroll_lock", "Scroll Lock"},
    {"shift", "left Shift"},
    {"shift_r", "right Shift"},
    {"space", "space bar"},
    {"tab", "Tab"},
    {"up", "up arrow"},
});

}  // namespace

std::span<const KeyName> keyNames() { return kKeyNames; }

bool isKnownKeyName(std::string_view keyText) {
  constexpr std::string_view prefix = "Key.";
  if (!keyText.starts_with(prefix)) return false;
  keyText.remove_prefix(prefix.size());
  return std::ranges::any_of(kKeyNames, [&](const KeyName& k) { return k.name == keyText; });
}

namespace {

constexpr std::string_view kUnnamedPrefix = "Key.code_";
// A ligature key of a Windows layout types up to four UTF-16 units.
constexpr std::size_t kMostCodePointsOfOneKey = 4;

bool isPrintable(std::uint32_t c) {
  return c >= 0x20 && c != 0x7f && !(c >= 0x80 && c < 0xa0) && c <= 0x10ffff && !(c >= 0xd800 && c < 0xe000);
}

}  // namespace

bool canBeAKeyText(std::string_view text) {
  if (isKnownKeyName(text)) return true;
  if (text.starts_with(kUnnamedPrefix)) {
    const std::string_view code = text.substr(kUnnamedPrefix.size());
    return !code.empty() && code.size() <= 3 && code[0] != '0' &&
           std::ranges::all_of(code, [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
  }
  if (!utf8::is_valid(text.begin(), text.end())) return false;
  std::vector<std::uint32_t> codePoints;
  utf8::utf8to32(text.begin(), text.end(), std::back_inserter(codePoints));
  if (codePoints.empty() || codePoints.size() > kMostCodePointsOfOneKey) return false;
  if (!std::ranges::all_of(codePoints, isPrintable)) return false;
  if (codePoints.size() == 1) return codePoints[0] != ' ';
  return std::ranges::none_of(codePoints, [](std::uint32_t c) { return c < 0x80; });
}

std::optional<std::string> knownKeyNameIgnoringCase(std::string_view text) {
  const auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  const std::string wanted = lower(text);
  for (const KeyName& k : kKeyNames) {
    std::string name = "Key." + std::string(k.name);
    if (lower(name) == wanted) return name;
  }
  return std::nullopt;
}

}  // namespace chatglot
