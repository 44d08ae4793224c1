/*
 * Decodes text in one pass from left to right. Each '&' starts a bounded search for its ';', the
 * name between them goes through the digit parser or the entity table, and the code point found is
 * written as UTF-8. When a step fails, a plain '&' is written and scanning resumes right behind
 * it, so the rest of the failed reference passes through as ordinary text. Output is not scanned
 * again, so a decoded '&' cannot begin another reference.
 */
#include "parsers/XmlReferences.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace quillfern {
namespace {

// The characters XML 1.0 allows in a document.
bool isXmlCharacter(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Relies on `c` being at most 0x10FFFF and no surrogate; the entity table and numericReference
// give nothing else. 0xE9 takes the two-byte branch and becomes 0xC3 0xA9.
void appendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The character of a numeric reference's digits ("233", "xE9"); absent when they name none.
std::optional<std::uint32_t> numericReference(std::string_view digits) {
  // Only a lower-case 'x' marks hexadecimal, as in XML; "XE9" fails below because 'X' is no
  // decimal digit.
  const bool hex = !digits.empty() && digits.front() == 'x';
  if (hex) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char ch : digits) {
    std::uint32_t d = 0;
    if (ch >= '0' && ch <= '9') {
      d = static_cast<std::uint32_t>(ch - '0');
    } else if (hex && ch >= 'a' && ch <= 'f') {
      d = static_cast<std::uint32_t>(ch - 'a' + 10);
    } else if (hex && ch >= 'A' && ch <= 'F') {
      d = static_cast<std::uint32_t>(ch - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Cannot overflow: the check below keeps the earlier value at or under 0x10FFFF, and sixteen
    // times that still fits 32 bits. "xE9" goes 14, then 14 * 16 + 9 = 233.
    value = value * (hex ? 16 : 10) + d;
    // Past the last code point already: no longer digit run can name a character.
    if (value > 0x10FFFF) return std::nullopt;
  }
  // Still to be refused here are values in range that XML forbids, such as 0 and the surrogate
  // 0xD800.
  if (!isXmlCharacter(value)) return std::nullopt;
  return value;
}

}  // namespace

std::string decodeXmlReferences(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, char>, 5> kEntities = {
      {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}}};
  // References are short; a ';' further on ends none, and looking no further keeps a text
  // full of '&' linear.
  constexpr std::size_t kLongest = 32;
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(text.substr(i, amp - i));
    // `near` counts from the character after the '&', so the next line adds that offset back. An
    // '&' at the very end gives an empty window, not an exception.
    const std::size_t near = text.substr(amp + 1, kLongest).find(';');
    const std::size_t semi = near == std::string_view::npos ? near : amp + 1 + near;
    // Set before the checks so that both failure paths resume behind the '&'. In "a & b &lt;" the
    // first '&' yields the unknown name " b &lt", and the second is still found and decoded.
    i = amp + 1;
    if (semi == std::string_view::npos) {
      out.push_back('&');
      continue;
    }
    const std::string_view name = text.substr(amp + 1, semi - amp - 1);
    std::optional<std::uint32_t> character;
    if (name.starts_with('#')) {
      character = numericReference(name.substr(1));
    } else {
      for (const auto& [entity, c] : kEntities) {
        if (name == entity) character = static_cast<unsigned char>(c);
      }
    }
    if (!character) {
      out.push_back('&');
      continue;
    }
    appendUtf8(out, *character);
    i = semi + 1;
  }
  out.append(text.substr(i));
  return out;
}

}  // namespace quillfern
