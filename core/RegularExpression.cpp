/*
 * Compiles ICU patterns and runs them over UTF-8 text. ICU works on UTF-16, so text is converted
 * on the way in, and matched texts and positions are converted back on the way out. Compiling
 * yields an object that holds the shared pattern, and each search or replacement makes its own
 * matcher from it, so no matching state outlives a call. ICU failures come back as error values
 * carrying ICU's name for them.
 */
#include "core/RegularExpression.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

namespace quillfern {
namespace {

icu::UnicodeString fromUtf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// UTF-8 length of text[from, to); the text came from UTF-8, so it has no lone surrogates
// except at a cut inside a pair, which a match boundary never makes.
std::size_t utf8Length(const icu::UnicodeString& text, int32_t from, int32_t to) {
  std::size_t bytes = 0;
  for (int32_t i = from; i < to; ++i) {
    char16_t c = text.charAt(i);
    // UTF-8 needs 1 byte below U+0080, 2 below U+0800, 3 for the rest of the basic plane and 4 for
    // a surrogate pair: "é" adds 2 and "€" adds 3.
    if (c < 0x80)
      bytes += 1;
    else if (c < 0x800)
      bytes += 2;
    else if (U16_IS_LEAD(c) && i + 1 < to && U16_IS_TRAIL(text.charAt(i + 1))) {
      // The pair is two UTF-16 units but one code point, so the trailing unit is skipped here and
      // not counted again.
      bytes += 4;
      ++i;
    } else
      bytes += 3;
  }
  return bytes;
}

// Matching has no place in the pattern to point at, hence the offset of -1.
RegexError matchError(UErrorCode status) { return RegexError{u_errorName(status), -1}; }

}  // namespace

std::expected<RegularExpression, RegexError> makeRegularExpression(std::string_view pattern,
                                                                   RegexOptions options) {
  uint32_t flags = 0;
  if (options.caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
  if (options.allowCommentsAndWhitespace) flags |= UREGEX_COMMENTS;
  if (options.dotMatchesLineSeparators) flags |= UREGEX_DOTALL;
  if (options.anchorsMatchLines) flags |= UREGEX_MULTILINE;
  UParseError parseError{};
  UErrorCode status = U_ZERO_ERROR;
  // Shared ownership lets copies of a RegularExpression use one compiled pattern, which stays
  // alive until the last copy is gone.
  std::shared_ptr<const icu::RegexPattern> compiled(
      icu::RegexPattern::compile(fromUtf8(pattern), flags, parseError, status));
  if (U_FAILURE(status) || !compiled)
    return std::unexpected(RegexError{u_errorName(status), parseError.offset});
  return RegularExpression(std::string(pattern), std::move(compiled));
}

std::expected<std::vector<RegexMatch>, RegexError> RegularExpression::findAll(
    std::string_view text) const {
  // The matcher refers to this string without copying it, so the string must stay alive and
  // unchanged for as long as the matcher is used.
  icu::UnicodeString input = fromUtf8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->matcher(input, status));
  if (U_FAILURE(status)) return std::unexpected(matchError(status));

  std::vector<RegexMatch> matches;
  int32_t lastIndex = 0;
  std::size_t lastOffset = 0;
  // Turns a UTF-16 index into a byte offset by measuring only the stretch since the previous call,
  // which keeps the whole scan linear. Indexes must therefore never go backwards; start before
  // end, match after match, keeps to that. Searching "é1 b2" for digits gives indexes 1 to 2 and 4
  // to 5, which become bytes 2 to 3 and 5 to 6.
  auto offsetOf = [&](int32_t index) {
    lastOffset += utf8Length(input, lastIndex, index);
    lastIndex = index;
    return lastOffset;
  };
  const int32_t groupCount = matcher->groupCount();
  while (matcher->find(status)) {
    RegexMatch match;
    int32_t start = matcher->start(status);
    int32_t end = matcher->end(status);
    if (U_FAILURE(status)) return std::unexpected(matchError(status));
    match.begin = offsetOf(start);
    match.end = offsetOf(end);
    // groupCount leaves out group 0, the whole match, so the loop runs up to and including it.
    for (int32_t g = 0; g <= groupCount; ++g) {
      // A start of -1 marks a group that took no part. Testing it keeps such a group apart from
      // one that matched the empty text, since group() returns an empty string for both.
      if (matcher->start(g, status) < 0) {
        match.groups.emplace_back(std::nullopt);
        continue;
      }
      match.groups.emplace_back(toUtf8(matcher->group(g, status)));
    }
    if (U_FAILURE(status)) return std::unexpected(matchError(status));
    matches.push_back(std::move(match));
  }
  // find() returns false at the end of the text and also on failure; only the status tells a
  // finished search from one that was cut short.
  if (U_FAILURE(status)) return std::unexpected(matchError(status));
  return matches;
}

std::expected<std::string, RegexError> RegularExpression::replaceAll(
    std::string_view text, std::string_view replacement) const {
  icu::UnicodeString input = fromUtf8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->matcher(input, status));
  if (U_FAILURE(status)) return std::unexpected(matchError(status));
  // ICU interprets the replacement: "$" introduces a group and a backslash escapes the next
  // character, so literal ones must be escaped by the caller.
  icu::UnicodeString result = matcher->replaceAll(fromUtf8(replacement), status);
  if (U_FAILURE(status)) return std::unexpected(matchError(status));
  return toUtf8(result);
}

}  // namespace quillfern
