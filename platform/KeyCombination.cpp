/*
 * Converts key combinations between text and a modifier mask plus key name. parse splits the text,
 * matches the leading parts against the modifier names and passes the last to canonicalKey, so one
 * combination has one stored form however it was typed. text() writes that form back:
 * "shift+super+k" comes out as "Meta+Shift+K".
 */
#include "platform/KeyCombination.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace quillfern::platform {
namespace {

// Names of the keys that are neither a letter, a digit nor a function key.
constexpr std::array<std::string_view, 33> kNamedKeys = {
    "Space",      "Esc",  "Tab", "Backspace", "Return", "Enter", "Ins",  "Del",  "Pause",
    "Print",      "Home", "End", "Left",      "Up",     "Right", "Down", "PgUp", "PgDown",
    "ScrollLock", "Menu", ",",   ".",         "/",      "\\",    ";",    "'",    "`",
    "[",          "]",    "-",   "=",         "+",      "*"};

// Names must be lower case here, since parse lowers its input before comparing. "super" is a
// second name for Meta and is never written back.
constexpr std::array<std::pair<std::string_view, KeyModifier>, 5> kModifierNames = {{
    {"meta", kModifierMeta},
    {"ctrl", kModifierCtrl},
    {"alt", kModifierAlt},
    {"shift", kModifierShift},
    {"super", kModifierMeta},
}};

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Accepts F1 to F35 without a leading zero: "F05" and "F36" fail.
bool isFunctionKey(std::string_view name) {
  if (name.size() < 2 || name.size() > 3 || name[0] != 'F') return false;
  int n = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return name[1] != '0' && n >= 1 && n <= 35;
}

// The canonical spelling of a key name, matched without regard to letter case.
std::optional<std::string> canonicalKey(std::string_view name) {
  // A lone "f" ends here as the letter F and never reaches the function key test below.
  if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) {
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))));
  }
  const std::string wanted = lower(name);
  for (auto known : kNamedKeys) {
    if (lower(known) == wanted) return std::string(known);
  }
  if (!wanted.empty() && wanted[0] == 'f') {
    std::string f = wanted;
    f[0] = 'F';
    if (isFunctionKey(f)) return f;
  }
  return std::nullopt;
}

}  // namespace

bool isKnownKeyName(std::string_view name) {
  const auto canonical = canonicalKey(name);
  // The spelling must already be canonical: "K" passes, "k" does not, though parse accepts both.
  return canonical && *canonical == name;
}

std::optional<KeyCombination> KeyCombination::parse(std::string_view text) {
  // Split on "+", where a "+" that ends the text (or follows another "+") is the key itself:
  // "Ctrl++" is Ctrl with the plus key.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t plus = text.find('+', start);
    // A "+" at the start of a part belongs to the part, so the search resumes after it. In
    // "Ctrl++" the first part ends at 4; the next starts at 5, finds no further plus and becomes
    // "+".
    if (plus == start) plus = text.find('+', start + 1);
    if (plus == std::string_view::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, plus - start));
    start = plus + 1;
    if (start == text.size()) return std::nullopt;  // a dangling "+": "Ctrl+"
  }
  if (parts.empty()) return std::nullopt;

  KeyCombination combination;
  // All parts but the last must be modifiers, so "A+K" fails. A repeated modifier just sets its
  // bit again.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string name = lower(parts[i]);
    const auto it = std::ranges::find(kModifierNames, name, [](const auto& p) { return p.first; });
    if (it == kModifierNames.end()) return std::nullopt;
    combination.modifiers |= it->second;
  }
  auto key = canonicalKey(parts.back());
  if (!key) return std::nullopt;
  combination.key = std::move(*key);
  return combination;
}

// The fixed order makes equal combinations give equal text.
std::string KeyCombination::text() const {
  std::string out;
  if (modifiers & kModifierMeta) out += "Meta+";
  if (modifiers & kModifierCtrl) out += "Ctrl+";
  if (modifiers & kModifierAlt) out += "Alt+";
  if (modifiers & kModifierShift) out += "Shift+";
  return out + key;
}

}  // namespace quillfern::platform
