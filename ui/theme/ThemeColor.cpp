#include "ui/theme/ThemeColor.h"

#include "platform/HexDigit.h"

#include <cstdint>

namespace quillfern {
namespace {

bool isAlphanumeric(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

RgbaColor colorFromHex(std::string_view hex) {
  // Only ASCII letters and digits count as alphanumeric here; a non-ASCII byte at an end is
  // trimmed like punctuation, which keeps the channel layout a question of ASCII length.
  while (!hex.empty() && !isAlphanumeric(static_cast<unsigned char>(hex.front())))
    hex.remove_prefix(1);
  while (!hex.empty() && !isAlphanumeric(static_cast<unsigned char>(hex.back())))
    hex.remove_suffix(1);

  // Leading hexadecimal digits only. The value is used only for trimmed lengths 3, 6 and 8,
  // so it never holds more than eight digits when it matters; longer texts just must not
  // overflow.
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < hex.size() && i < 16; ++i) {
    const int digit = hexDigitValue(hex[i]);
    if (digit < 0) break;
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }

  std::uint64_t a = 255, r = 0, g = 0, b = 0;
  switch (hex.size()) {
    case 3:
      r = (value >> 8) * 17;
      g = ((value >> 4) & 0xF) * 17;
      b = (value & 0xF) * 17;
      break;
    case 6:
      r = value >> 16;
      g = (value >> 8) & 0xFF;
      b = value & 0xFF;
      break;
    case 8:
      a = value >> 24;
      r = (value >> 16) & 0xFF;
      g = (value >> 8) & 0xFF;
      b = value & 0xFF;
      break;
    default:
      r = 1, g = 1, b = 0, a = 1;
      break;
  }
  return {r / 255.0, g / 255.0, b / 255.0, a / 255.0};
}

}  // namespace quillfern
