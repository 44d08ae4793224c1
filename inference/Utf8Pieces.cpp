/*
 * Decides when the bytes gathered from tokens can be handed out as text. PieceAssembler keeps the
 * pending bytes; each push tests them whole, then looks for a readable tail, and otherwise waits
 * for more. Text ends at the first zero byte throughout.
 */
#include "inference/Utf8Pieces.h"

#include <cstdint>

namespace quillfern {
namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0 when it is ill-formed (overlong
// forms, surrogates and code points above U+10FFFF included).
std::size_t sequenceLength(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t n = 0;
  // Only the second byte's range depends on the first: after E0 or F0 a lower one would be
  // overlong, after ED a higher one a surrogate, after F4 a higher one beyond U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end counts as ill-formed, which is what makes push wait.
  if (i + n > s.size()) return 0;
  const auto b1 = static_cast<std::uint8_t>(s[i + 1]);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    const auto b = static_cast<std::uint8_t>(s[i + k]);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return n;
}

std::string_view beforeZero(std::string_view bytes) {
  const auto zero = indexOfByte(bytes, '\0');
  return zero ? bytes.substr(0, *zero) : bytes;
}

}  // namespace

std::optional<std::size_t> indexOfByte(std::string_view bytes, char byte) {
  const auto at = bytes.find(byte);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

bool isValidUtf8Prefix(std::string_view bytes) {
  const auto s = beforeZero(bytes);
  for (std::size_t i = 0; i < s.size();) {
    const auto n = sequenceLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool hasDecodableSuffix(std::string_view bytes) {
  // The whole input is left out, so a single byte gives false.
  for (std::size_t k = 1; k < bytes.size(); ++k)
    if (isValidUtf8Prefix(bytes.substr(bytes.size() - k))) return true;
  return false;
}

std::string decodeRepairingUTF8(std::string_view bytes) {
  const auto s = beforeZero(bytes);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto n = sequenceLength(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a good character right behind is kept: E2 41 gives U+FFFD and
      // "A".
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string PieceAssembler::push(std::string_view tokenBytes) {
  pending_.append(tokenBytes);
  if (isValidUtf8Prefix(pending_)) {
    // Copied before the clear, since the view points into pending_.
    std::string piece(beforeZero(pending_));
    pending_.clear();
    return piece;
  }
  // E2 82 waits, and AC then completes the euro sign; had 41 come instead, it would be readable
  // alone, so E2 82 can no longer be completed and everything is repaired.
  if (hasDecodableSuffix(pending_)) return flush();
  return {};
}

// Needed after the last token too, or the bytes of an unfinished character never come out.
std::string PieceAssembler::flush() {
  std::string piece = decodeRepairingUTF8(pending_);
  pending_.clear();
  return piece;
}

}  // namespace quillfern
