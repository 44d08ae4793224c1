/*
 * Converts between bytes and Base64 text, three bytes to four characters. Both decoders look
 * characters up in one reverse table built at compile time. The strict one rejects the whole text
 * at the first irregularity; the salvaging one skips what it does not know and returns whatever
 * bytes it can assemble.
 */
#include "platform/Base64.h"

#include <array>

namespace quillfern::platform {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 marks characters outside the alphabet. '=' is among them, so both decoders test for it before
// the lookup. Indexes go through unsigned char because a plain char may be negative.
constexpr std::array<int, 256> makeReverse() {
  std::array<int, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kReverse = makeReverse();

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46: "TWFu".
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // Eight bits spread over two characters, the low four of the second being zero: "M" gives
    // "TQ==".
    const std::uint32_t v = bytes[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
  // Text without its padding is refused here. Empty text passes and gives empty bytes, not
  // nullopt.
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pads = 0;
    int vals[4];
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (c == '=') {
        // Padding only at the end of the last quantum, and at most two.
        if (!last || j < 2) return std::nullopt;
        ++pads;
        vals[j] = 0;
        continue;
      }
      if (pads > 0) return std::nullopt;  // data after a pad
      vals[j] = kReverse[static_cast<unsigned char>(c)];
      if (vals[j] < 0) return std::nullopt;
    }
    // Pads count as zero bits, and the breaks below drop the bytes they stand for. Spare bits
    // before a pad are not checked, so "TR==" decodes to "M" just as "TQ==" does.
    const std::uint32_t v = (vals[0] << 18) | (vals[1] << 12) | (vals[2] << 6) | vals[3];
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (pads == 2) break;
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (pads == 1) break;
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

Bytes base64DecodeSalvaged(std::string_view text) {
  Bytes out;
  std::uint32_t bits = 0;
  int held = 0;  // bits held in `bits`
  for (const char c : text) {
    if (c == '=') break;
    const int v = kReverse[static_cast<unsigned char>(c)];
    if (v < 0) continue;
    // At most 6 bits wait from before, so `bits` holds no more than 12 here.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> held));
      // Clears the bits just written out, keeping only the `held` low ones for the next byte.
      bits &= (1u << held) - 1;
    }
  }
  // Fewer than 8 leftover bits are dropped: "TQ" without padding still gives "M", while "T" alone
  // gives nothing.
  return out;
}

}  // namespace quillfern::platform
