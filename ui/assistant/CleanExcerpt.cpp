#include "ui/assistant/CleanExcerpt.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

#include "core/RegularExpression.h"

namespace quillfern {
namespace {

const RegularExpression* addressPattern() {
  static const auto compiled = makeRegularExpression(R"(https:\/\/\S+(\?\S+)?(\?\s+\S+)?\S+)");
  return compiled ? &*compiled : nullptr;
}

const RegularExpression* emptyParenthesesPattern() {
  static const auto compiled = makeRegularExpression(R"(\(\s*\))");
  return compiled ? &*compiled : nullptr;
}

// Byte offset in UTF-8 `text` after its first `count` grapheme clusters, or npos when the text
// has no more than `count`. Also yields the total count through `total`.
std::size_t graphemeBoundary(std::string_view text, std::size_t count, std::size_t* total) {
  const auto unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) {
    // Without break rules, code points are the best count there is.
    *total = static_cast<std::size_t>(unicode.countChar32());
    return std::string_view::npos;
  }
  it->setText(unicode);
  std::size_t n = 0;
  int32_t cut = -1;
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; end = it->next()) {
    ++n;
    if (n == count) cut = end;
  }
  *total = n;
  if (cut < 0 || n <= count) return std::string_view::npos;
  std::string prefix;
  unicode.tempSubString(0, cut).toUTF8String(prefix);
  return prefix.size();
}

}  // namespace

std::size_t graphemeCount(std::string_view text) {
  std::size_t total = 0;
  graphemeBoundary(text, 0, &total);
  return total;
}

std::string cleanExcerpt(std::string_view text, std::size_t limit) {
  std::string cleaned(text);
  // Both patterns are fixed and compile; a matching failure (ICU's backtracking limit) keeps
  // the text as it stood rather than losing the excerpt.
  if (const auto* address = addressPattern()) {
    if (auto replaced = address->replaceAll(cleaned, "")) cleaned = std::move(*replaced);
  }
  if (const auto* parentheses = emptyParenthesesPattern()) {
    if (auto replaced = parentheses->replaceAll(cleaned, "")) cleaned = std::move(*replaced);
  }
  const std::size_t keep = limit >= 3 ? limit - 3 : 0;
  std::size_t total = 0;
  const std::size_t cut = graphemeBoundary(cleaned, keep, &total);
  if (total <= limit) return cleaned;
  // keep == 0 leaves no boundary to find; the text is just the ellipsis then.
  const std::size_t bytes = keep == 0 ? 0 : cut;
  return cleaned.substr(0, bytes) + "...";
}

}  // namespace quillfern
