/*
 * Scans JSON text once, tracking only the bracket depth and whether it is inside a string.
 */
#include "platform/JsonNesting.h"

#include <cstddef>

namespace quillfern::platform {

bool jsonNestsDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character, which may be a quote
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      // With limit 2, "[[[" returns true at the third bracket.
      if (++depth > limit) return true;
    } else if ((c == '}' || c == ']') && depth > 0) {
      // Depth never goes below zero, so stray closers cannot offset later openers.
      --depth;
    }
  }
  return false;
}

}  // namespace quillfern::platform
