#include "runtime/TextCleanup.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <functional>
#include <vector>

namespace quillfern {
namespace {

bool isNewline(UChar32 c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Space separators and the tab: the whitespace that does not break a line.
bool isLineSpace(UChar32 c) { return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR; }

bool isAnyWhitespace(UChar32 c) {
  if (c < 0) return false;
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  const auto type = u_charType(c);
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// Splits at every scalar for which `isSeparator` holds; each separator ends one piece, so two
// separators in a row leave an empty piece between them. Invalid bytes are kept as they are.
std::vector<std::string_view> splitScalars(std::string_view text,
                                           const std::function<bool(UChar32)>& isSeparator) {
  std::vector<std::string_view> pieces;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  int32_t i = 0;
  while (i < length) {
    const int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && isSeparator(c)) {
      pieces.push_back(text.substr(start, at - start));
      start = i;
    }
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

std::string join(const std::vector<std::string_view>& pieces, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += separator;
    out += pieces[i];
  }
  return out;
}

}  // namespace

std::string cleanText(std::string_view text) {
  if (text.empty()) return std::string(text);

  std::string withSpaces;
  withSpaces.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // U+200C is E2 80 8C in UTF-8.
    if (text.compare(i, 3, "\xE2\x80\x8C") == 0) {
      withSpaces += ' ';
      i += 2;
    } else {
      withSpaces += text[i];
    }
  }

  std::vector<std::string_view> lines;
  for (auto piece : splitScalars(withSpaces, isNewline)) {
    if (!piece.empty() && piece != " ") lines.push_back(piece);
  }
  const std::string joinedLines = join(lines, "\n");

  std::vector<std::string_view> words;
  for (auto piece : splitScalars(joinedLines, isLineSpace)) {
    if (!piece.empty() && piece != "\n") words.push_back(piece);
  }
  return join(words, " ");
}

std::string collapseWhitespace(std::string_view text) {
  std::vector<std::string_view> words;
  for (auto piece : splitScalars(text, isAnyWhitespace)) {
    if (!piece.empty()) words.push_back(piece);
  }
  return join(words, " ");
}

}  // namespace quillfern
