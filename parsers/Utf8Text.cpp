#include "parsers/Utf8Text.h"

#include <unicode/uchar.h>

#include <cstdint>

namespace quillfern::utf8 {
namespace {

// Decodes the code point starting at `i`; returns its length, or 0 when the sequence is
// ill-formed. Table 3-7 of the Unicode standard fixes the allowed second bytes.
size_t sequenceAt(std::string_view s, size_t i, char32_t& cp) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t len = 0;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  return len;
}

bool isSpace(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }

// Length of the white-space code point that ends at `end` (exclusive), or 0.
size_t spaceEndingAt(std::string_view s, size_t end) {
  for (size_t len = 1; len <= 4 && len <= end; ++len) {
    const auto b = static_cast<uint8_t>(s[end - len]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte: look further back
    char32_t cp = 0;
    if (sequenceAt(s, end - len, cp) != len) return 0;
    return isSpace(cp) ? len : 0;
  }
  return 0;
}

}  // namespace

bool isValid(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    // Fast path over ASCII, which is nearly all of what the parsers see.
    if (static_cast<uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t len = sequenceAt(bytes, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string decodeOrEmpty(std::string_view bytes) {
  return isValid(bytes) ? std::string(bytes) : std::string();
}

std::string_view trim(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    const size_t len = sequenceAt(text, begin, cp);
    if (len == 0 || !isSpace(cp)) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    const size_t len = spaceEndingAt(text, end);
    if (len == 0) break;
    end -= len;
  }
  return text.substr(begin, end - begin);
}

std::string collapseWhitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pendingSpace = false;
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    size_t len = sequenceAt(text, i, cp);
    if (len != 0 && isSpace(cp)) {
      pendingSpace = !out.empty();
      i += len;
      continue;
    }
    if (len == 0) len = 1;  // stray byte: copied through unchanged
    if (pendingSpace) out.push_back(' ');
    pendingSpace = false;
    out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace quillfern::utf8
