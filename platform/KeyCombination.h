// A global key combination: modifier keys plus one key, and its text form. The text form is the
// one the shortcut recorder writes into the settings ("Meta+Shift+K"): modifiers in the order
// Meta, Ctrl, Alt, Shift, then the key's name, joined by "+". Reading accepts the modifiers in
// any order and any letter case, so hand-edited settings still work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillfern::platform {

enum KeyModifier : std::uint8_t {
  kModifierMeta = 1 << 0,  // the Super ("Windows") key
  kModifierCtrl = 1 << 1,
  kModifierAlt = 1 << 2,
  kModifierShift = 1 << 3,
};

struct KeyCombination {
  std::uint8_t modifiers = 0;  // KeyModifier bits
  std::string key;             // a name of keyNames(): "K", "F5", "Space", ","

  bool operator==(const KeyCombination&) const = default;

  // Nothing when the text names no key, an unknown key, an unknown modifier, or two keys.
  static std::optional<KeyCombination> parse(std::string_view text);
  std::string text() const;
};

// Whether `name` is a key name the combinations can hold (letters in upper case).
bool isKnownKeyName(std::string_view name);

}  // namespace quillfern::platform
