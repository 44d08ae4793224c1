// Small Unicode text helpers over ICU that several layers need: lower-casing and counting
// characters as the user sees them. Input is UTF-8; malformed bytes count as U+FFFD.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillfern::platform {

// Full Unicode lower-casing without a language tailoring (no Turkish dotless i), so that
// keywords lower-case alike on every machine.
std::string toLowerText(std::string_view utf8);

// The number of extended grapheme clusters: "e" + combining acute counts as one.
std::size_t graphemeCount(std::string_view utf8);

// The first `count` extended grapheme clusters of the text (all of it when it has no more).
std::string graphemePrefix(std::string_view utf8, std::size_t count);

// True when the text contains no code point above U+007F.
bool isAscii(std::string_view text);

// The parts of a text between single spaces, empty parts kept ("a  b" gives "a", "", "b"): the
// keyword index's own word split. Part is std::string_view, or std::string for copies made in
// place (search results split every hit's keywords: one list, sized beforehand).
template <class Part = std::string_view>
std::vector<Part> splitAtSpaces(std::string_view text) {
  std::vector<Part> parts;
  parts.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ')) + 1);
  std::size_t start = 0;
  for (;;) {
    const auto space = text.find(' ', start);
    if (space == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, space - start));
    start = space + 1;
  }
}

}  // namespace quillfern::platform
