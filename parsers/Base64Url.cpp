#include "parsers/Base64Url.h"

#include <array>

#include "parsers/Utf8Text.h"

namespace quillfern {
namespace {

constexpr std::array<int8_t, 256> kValues = [] {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}();

// Standard Base64 with unknown characters skipped. Fails on data after padding, on more than
// two padding characters, and when the counted characters are not whole quadruples.
std::optional<std::string> decodeStandard(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int nbits = 0;
  size_t valid = 0, padding = 0;
  for (char ch : text) {
    if (ch == '=') {
      ++padding;
      continue;
    }
    const int8_t v = kValues[static_cast<uint8_t>(ch)];
    if (v < 0) continue;
    if (padding > 0) return std::nullopt;
    ++valid;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    nbits += 6;
    if (nbits >= 8) {
      nbits -= 8;
      out.push_back(static_cast<char>((bits >> nbits) & 0xFF));
    }
  }
  if (padding > 2 || (valid + padding) % 4 != 0 || valid % 4 == 1) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> decodeBase64URL(std::optional<int64_t> size,
                                           const std::optional<std::string>& data) {
  if (!size || *size < 1 || !data) return std::nullopt;
  std::string text = *data;
  for (char& ch : text) {
    if (ch == '-') ch = '+';
    if (ch == '_') ch = '/';
  }
  if (const size_t rem = text.size() % 4; rem != 0) text.append(4 - rem, '=');
  return decodeStandard(text);
}

std::string decodeBase64URLText(std::optional<int64_t> size,
                                const std::optional<std::string>& data) {
  auto bytes = decodeBase64URL(size, data);
  if (!bytes) return std::string();
  return utf8::decodeOrEmpty(*bytes);
}

}  // namespace quillfern
