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
  static const auto compiled = makeRegularExpression(R"(\(\s*\)|\[\s*\])");
  return compiled ? &*compiled : nullptr;
}

// Where an address found in `text` really ends: a closing bracket at its end that opens
// nowhere inside it belongs to the text around it ("(https://a.example/b)", a Markdown link),
// and so does what follows that bracket.
std::size_t addressEnd(std::string_view address) {
  std::size_t runStart = address.size();
  while (runStart > 0 && std::string_view(").,;:!?]").find(address[runStart - 1]) !=
                             std::string_view::npos)
    --runStart;
  int parentheses = 0;
  int squares = 0;
  for (std::size_t i = 0; i < address.size(); ++i) {
    const char c = address[i];
    if (c == '(') ++parentheses;
    if (c == '[') ++squares;
    if (c == ')' && --parentheses < 0 && i >= runStart) return i;
    if (c == ']' && --squares < 0 && i >= runStart) return i;
  }
  return address.size();
}

// The text without its addresses (see addressEnd); unchanged when matching fails.
std::string withoutAddresses(const std::string& text) {
  const auto* address = addressPattern();
  if (address == nullptr) return text;
  const auto matches = address->findAll(text);
  if (!matches) return text;
  std::string out;
  std::size_t from = 0;
  for (const auto& m : *matches) {
    out.append(text, from, m.begin - from);
    from = m.begin + addressEnd(std::string_view(text).substr(m.begin, m.end - m.begin));
  }
  out.append(text, from);
  return out;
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
  // Both patterns are fixed and compile; a matching failure (ICU's backtracking limit) keeps
  // the text as it stood rather than losing the excerpt.
  std::string cleaned = withoutAddresses(std::string(text));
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
