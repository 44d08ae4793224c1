// Conversions at the edge between records and stored values.
#pragma once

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
inline std::vector<std::string> splitKeywords(std::string_view text) {
  return platform::splitAtSpaces<std::string>(text);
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
