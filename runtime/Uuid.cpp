/*
 * Creates, reads, writes and hashes 16-byte identifiers. `parse` and `toString` share one layout,
 * with hyphens at text positions 8, 13, 18 and 23, so text that parses comes back the same apart
 * from letter case.
 */
#include "runtime/Uuid.h"

#include "platform/HexDigit.h"

#include <random>

namespace quillfern {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isHyphenPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

Uuid Uuid::random() {
  // One engine per thread, seeded from the kernel's random source, so that concurrent callers
  // neither share state nor pay for a system call per identifier.
  thread_local std::mt19937_64 engine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(),
                       device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    std::uint64_t word = engine();
    // Takes the lowest byte of the word first; two words of eight bytes fill the array.
    for (std::size_t k = 0; k < 8; ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
  // Keeps the low four bits and forces the high ones: 0xAB becomes 0x4B, so the digit at text
  // position 14 is always 4.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  // Only the top two bits are fixed: 0xFF becomes 0xBF, and the digit at position 19 is 8, 9, A or
  // B.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  // The exact length keeps the loop in bounds: the last pair starts at 34, so `i + 1` is at most
  // 35, and 36 characters less 4 hyphens give exactly 16 bytes.
  if (text.size() != 36) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::size_t out = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (isHyphenPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int high = hexDigitValue(text[i]);
    int low = hexDigitValue(text[i + 1]);
    // A hyphen position never falls between the two digits of a byte.
    if (high < 0 || low < 0) return std::nullopt;
    bytes[out++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
  }
  return Uuid(bytes);
}

std::string Uuid::toString() const {
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // These are byte indexes, not text positions: four bytes make eight digits, so the hyphen
    // before byte 4 lands at position 8.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHexDigits[bytes_[i] >> 4]);
    text.push_back(kHexDigits[bytes_[i] & 0x0F]);
  }
  return text;
}

bool Uuid::isNil() const {
  for (auto b : bytes_)
    if (b != 0) return false;
  return true;
}

}  // namespace quillfern

std::size_t std::hash<quillfern::Uuid>::operator()(const quillfern::Uuid& id) const noexcept {
  std::uint64_t a = 0, b = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    a = (a << 8) | id.bytes()[i];
    b = (b << 8) | id.bytes()[i + 8];
  }
  // Multiplying one half before the XOR keeps the halves from cancelling; with a plain XOR, each
  // identifier whose two halves are equal would mix to 0.
  return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ULL));
}
