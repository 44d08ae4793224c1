#include "platform/WordTokenizer.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/rbbi.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

namespace quillfern::platform {

namespace {

icu::BreakIterator* wordIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) it.reset();
    return it;
  }();
  return iterator.get();
}

bool allWhitespace(std::string_view s) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return n > 0;
}

bool hasLetter(std::string_view s) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (c >= 0 && u_isalpha(c)) return true;
  }
  return false;
}

WordTokenKind kindOf(std::string_view piece, int32_t ruleStatus) {
  // ICU reports the status of the rule that ended the token, so "q3" comes as a number.
  if (ruleStatus >= UBRK_WORD_NUMBER && ruleStatus < UBRK_WORD_NUMBER_LIMIT) {
    return hasLetter(piece) ? WordTokenKind::word : WordTokenKind::number;
  }
  if (ruleStatus >= UBRK_WORD_LETTER && ruleStatus < UBRK_WORD_IDEO_LIMIT) {
    return WordTokenKind::word;
  }
  return allWhitespace(piece) ? WordTokenKind::whitespace : WordTokenKind::symbol;
}

// Without a break iterator (ICU data missing) the text is still split at white space, so
// callers degrade to whole words instead of failing.
std::vector<WordToken> splitAtWhitespace(std::string_view text) {
  std::vector<WordToken> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    const bool space = text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r';
    std::size_t j = i + 1;
    while (j < text.size() &&
           (text[j] == ' ' || text[j] == '\t' || text[j] == '\n' || text[j] == '\r') == space) {
      ++j;
    }
    tokens.push_back(
        {text.substr(i, j - i), space ? WordTokenKind::whitespace : WordTokenKind::word});
    i = j;
  }
  return tokens;
}

}  // namespace

std::vector<WordToken> WordTokenizer::tokenize(std::string_view text) {
  std::vector<WordToken> tokens;
  if (text.empty()) return tokens;
  icu::BreakIterator* it = wordIterator();
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (it == nullptr || U_FAILURE(status)) {
    utext_close(ut);
    return splitAtWhitespace(text);
  }
  it->setText(ut, status);
  if (U_FAILURE(status)) {
    utext_close(ut);
    return splitAtWhitespace(text);
  }
  // With a UTF-8 UText the boundaries are byte offsets into `text`.
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    const auto piece =
        text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
    tokens.push_back({piece, kindOf(piece, it->getRuleStatus())});
  }
  icu::UnicodeString empty;
  it->setText(empty);
  utext_close(ut);
  return tokens;
}

}  // namespace quillfern::platform
