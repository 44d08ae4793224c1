// Conversions at the edge between records and stored values.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UnicodeText.h"

namespace quillfern {

// A time in seconds as whole seconds, truncated toward zero; NaN gives 0 and values beyond
// the 64-bit range stop at its ends, so nothing undefined reaches a statement.
inline int64_t wholeSeconds(double seconds) {
  if (std::isnan(seconds)) return 0;
  if (seconds >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (seconds <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::trunc(seconds));
}

// Piece identifiers are unsigned but stored as signed 64-bit integers; the running
// identifier never reaches 2^63.
inline int64_t storedId(uint64_t id) { return static_cast<int64_t>(id); }

// A keyword text split at every single space, empty tokens kept ("" is one empty token).
// Every search hit's keywords are split: the strings are made in place, in one list sized
// beforehand.
inline std::vector<std::string> splitKeywords(std::string_view text) {
  std::vector<std::string> parts;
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

inline std::string joinKeywords(const std::vector<std::string>& keywords) {
  std::string out;
  for (size_t i = 0; i < keywords.size(); ++i) {
    if (i != 0) out += ' ';
    out += keywords[i];
  }
  return out;
}

}  // namespace quillfern
