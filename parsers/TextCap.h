// The most text one file may give. A few kilobytes of a workbook or a mail can expand to
// gigabytes of text (one long shared string used by thousands of cells), and everything
// downstream (chunking, embedding, the keyword index) keeps the text whole, so each parser stops
// adding once it holds this much. 16 MiB is several thousand pages of prose, far beyond any
// document a person searches; what lies past it is dropped, not failed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/SealedText.h"

namespace quillfern {

inline constexpr std::size_t kMaxTextBytes = std::size_t{16} << 20;
static_assert(kMaxTextBytes <= kMaxOpenedTextBytes, "stored text must open again");

// The longest prefix of `text` of at most `limit` bytes that ends on a character boundary.
inline std::size_t cappedLength(std::string_view text, std::size_t limit = kMaxTextBytes) {
  if (text.size() <= limit) return text.size();
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

inline std::string capText(std::string text, std::size_t limit = kMaxTextBytes) {
  text.resize(cappedLength(text, limit));
  return text;
}

// Appends as much of `piece` as fits under the cap; false once the text is full, so loops over
// the rest of a file can stop early.
inline bool appendCapped(std::string& out, std::string_view piece,
                         std::size_t limit = kMaxTextBytes) {
  if (out.size() >= limit) return false;
  if (out.size() + piece.size() <= limit) {
    out.append(piece);
    return true;
  }
  out.append(piece.substr(0, cappedLength(piece, limit - out.size())));
  return false;
}

}  // namespace quillfern
