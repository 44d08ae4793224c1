// The value of one hexadecimal digit, for the few readers of hex text (UUIDs, percent-escapes,
// colours) that have no library call for it.
#pragma once

namespace quillfern {

// 0-15 for a digit of either case; -1 for any other character.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace quillfern
