/*
 * Splits a typed question into plain text and filters, and reads the dates those filters hold.
 * parseSearchFilters finds the quoted tokens, cuts them out of the text and interprets each value
 * by its keyword: as a sender, a list of kinds or a date. Dates go through parseFilterDate, which
 * tries the pattern table in the user's locale and then in English. stripSearchFilterTokens is a
 * separate, looser path that only removes text and sets no filter. When the regular expression
 * fails, both paths give the text back as it came.
 */
#include "core/SearchFilterParser.h"

#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <memory>

#include "core/CalendarMath.h"
#include "core/RegularExpression.h"
#include "core/UnicodeText.h"
#include "runtime/Analytics.h"

namespace quillfern {
namespace {

// Group 1 is the keyword with its colon, group 2 the value without its quotes. The value may be
// empty but cannot contain a double quote. The "re" delimiter is needed because the pattern itself
// contains a parenthesis followed by a quote, which would end a plain raw string.
constexpr std::string_view kTokenPattern = R"re((from:|type:|begin:|end:)"([^"]*)")re";
// Takes everything up to the next white space, quotes included: "report from:ann" leaves "report
// ". A keyword with nothing directly after it stays in the text.
constexpr std::string_view kStripPattern = R"((from:|type:|begin:|end:)\S+)";

// The smallest unit a pattern spells out, and so how far an end date moves to cover all of what
// was written.
enum class EndShift { day, month, year };

struct DatePattern {
  std::string_view pattern;
  EndShift shift;
};

// Tried in order; the first that reads the whole text decides. A year alone tries "yy" first.
constexpr std::array<DatePattern, 22> kDatePatterns = {{
    {"d MMM yyyy", EndShift::day},   {"d MMMM yyyy", EndShift::day},
    {"dd MMM yyyy", EndShift::day},  {"dd MMMM yyyy", EndShift::day},
    {"d MMM yy", EndShift::day},     {"d MMMM yy", EndShift::day},
    {"dd MMM yy", EndShift::day},    {"dd MMMM yy", EndShift::day},
    {"MMMM dd yyyy", EndShift::day}, {"MMM dd yyyy", EndShift::day},
    {"MMMM d yyyy", EndShift::day},  {"MMM d yyyy", EndShift::day},
    {"MMMM dd yy", EndShift::day},   {"MMM dd yy", EndShift::day},
    {"MMMM d yy", EndShift::day},    {"MMM d yy", EndShift::day},
    {"MMM yyyy", EndShift::month},   {"MMMM yyyy", EndShift::month},
    {"MMM yy", EndShift::month},     {"MMMM yy", EndShift::month},
    {"yy", EndShift::year},          {"yyyy", EndShift::year},
}};

// Trims code points for which `strip` holds from both ends of UTF-8 text.
template <class Predicate>
std::string trimCodePoints(std::string_view text, Predicate strip) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    // U8_NEXT gives a negative value for an ill-formed sequence. Trimming stops there and keeps
    // those bytes, as it does at the first code point that is not to be stripped.
    if (c < 0 || !strip(c)) break;
    begin = next;
  }
  int32_t end = length;
  // Stopping at begin keeps the two scans from crossing; text made up only of stripped characters
  // is used up by the first one and gives the empty string.
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(s, begin, previous, c);
    if (c < 0 || !strip(c)) break;
    end = previous;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string trimWhitespaceAndNewlines(std::string_view text) {
  return trimCodePoints(text, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
}

// Unlike the trimming above, this leaves line breaks in place, so a kind with a newline beside it
// is not recognised.
std::string trimSpacesAndTabs(std::string_view text) {
  return trimCodePoints(text,
                        [](UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; });
}

// Expects a word already lower-cased and trimmed; the comparison is exact.
std::optional<DocumentMetadataType> typeWord(std::string_view word) {
  if (word == "file") return DocumentMetadataType::file;
  if (word == "mail" || word == "email") return DocumentMetadataType::mail;
  if (word == "message") return DocumentMetadataType::message;
  if (word == "event") return DocumentMetadataType::calendar;
  return std::nullopt;
}

// ICU reads "24" through "yyyy" as the year 24. A year of one or two digits is meant for the
// "yy" patterns further down the list, which put it in the current century.
bool shortYearForLongPattern(std::string_view pattern, std::string_view text) {
  if (!pattern.ends_with("yyyy")) return false;
  // Counts the digits at the end of the text. "5 Mar 24" has two, so "d MMM yyyy" is passed over
  // and "d MMM yy" reads it later; "5 Mar 2024" has four and is kept.
  std::size_t digits = 0;
  while (digits < text.size() && text[text.size() - 1 - digits] >= '0' &&
         text[text.size() - 1 - digits] <= '9')
    ++digits;
  return digits <= 2;
}

// Splits at commas and keeps the known kinds in the order written, repeats included. "Mail,
// foo,,event" gives mail and calendar: the unknown word and the empty piece are dropped. An empty
// value gives an empty list.
std::vector<DocumentMetadataType> parseTypes(std::string_view value) {
  std::string lowered = lowercasedText(value);
  std::vector<DocumentMetadataType> types;
  std::size_t start = 0;
  // After the last piece start becomes size + 1, which ends the loop; a trailing comma leaves
  // start equal to size and yields one more, empty piece.
  while (start <= lowered.size()) {
    std::size_t comma = lowered.find(',', start);
    if (comma == std::string::npos) comma = lowered.size();
    std::string_view piece(lowered.data() + start, comma - start);
    start = comma + 1;
    if (piece.empty()) continue;
    if (auto type = typeWord(trimSpacesAndTabs(piece))) types.push_back(*type);
  }
  return types;
}

void reportFilterExpressionFailure() {
  logDebugMessage(LogLevel::fatal, "Error generating regex for search filters");
}

std::optional<double> readFilterDate(const icu::UnicodeString& input, std::string_view text,
                                     bool end, const icu::Locale& locale) {
  for (const auto& candidate : kDatePatterns) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat formatter(
        icu::UnicodeString::fromUTF8(icu::StringPiece(
            candidate.pattern.data(), static_cast<int32_t>(candidate.pattern.size()))),
        locale, status);
    // A pattern the formatter cannot be built for is skipped, and the rest still get their turn.
    if (U_FAILURE(status)) continue;
    // The formatter takes ownership of the zone. It has to be set before parsing, or midnight
    // would be taken in the default time zone.
    formatter.adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
    // Strict reading refuses "31 Feb 2024", which a lenient calendar would roll over into March.
    formatter.setLenient(false);
    icu::ParsePosition position(0);
    UDate parsed = formatter.parse(input, position);
    // The whole text must be read; a pattern that stops early has not matched.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) continue;
    if (shortYearForLongPattern(candidate.pattern, text)) continue;
    // ICU counts milliseconds and the filters seconds: "5 Mar 2024" gives 1709596800.
    double seconds = parsed / 1000.0;
    // A begin date is the start of the period written, which parsing already produced: "Mar 2024"
    // reads as 1 March.
    if (!end) return seconds;
    std::optional<double> shifted;
    switch (candidate.shift) {
      case EndShift::day:
        shifted = addCalendarDays(seconds, 1);
        break;
      case EndShift::month:
        shifted = addCalendarMonths(seconds, 1);
        break;
      case EndShift::year:
        shifted = addCalendarMonths(seconds, 12);
        break;
    }
    // When the calendar cannot do the shift, the search goes on with the next pattern and does not
    // return an unshifted end.
    if (shifted) return shifted;
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> parseFilterDate(std::string_view text, bool end) {
  icu::UnicodeString input = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  const icu::Locale& user = icu::Locale::getDefault();
  if (auto seconds = readFilterDate(input, text, end, user)) return seconds;
  // The filter shelf writes its dates in English whatever the user's language is, so they
  // must read back in every locale.
  const icu::Locale english("en_US");
  // The second pass would repeat the first exactly, so it is skipped. Other English locales still
  // go through it.
  if (user == english) return std::nullopt;
  return readFilterDate(input, text, end, english);
}

ParsedQuery parseSearchFilters(std::string_view query, bool keepSenderCase) {
  // Starts out holding the untouched question, so the early returns below hand it back whole and
  // without filters.
  ParsedQuery parsed{std::string(query), {}};
  auto expression = makeRegularExpression(kTokenPattern);
  if (!expression) {
    reportFilterExpressionFailure();
    return parsed;
  }
  auto matches = expression->findAll(query);
  // Runs on the original question, as findAll does, so the text removed and the tokens read are
  // the same ones.
  auto remaining = expression->replaceAll(query, "");
  if (!matches || !remaining) {
    reportFilterExpressionFailure();
    return parsed;
  }
  SearchFilters& filters = parsed.filters;
  // From the last token to the first, so that the leftmost token of a keyword is applied
  // last and decides.
  for (auto it = matches->rbegin(); it != matches->rend(); ++it) {
    // Both groups are mandatory parts of the pattern, so they are present in every match and can
    // be dereferenced; the value may still be empty.
    const std::string& keyword = *it->groups[1];
    const std::string& value = *it->groups[2];
    if (keyword == "from:") {
      filters.sender = keepSenderCase ? value : lowercasedText(value);
    } else if (keyword == "type:") {
      // Assigned even when no kind was recognised: for type:"foo" type:"mail" the leftmost token
      // leaves a present but empty list.
      filters.types = parseTypes(value);
    } else if (keyword == "begin:") {
      // An unreadable date leaves the field alone, so a readable token further right keeps its
      // effect: begin:"foo" begin:"2024" still starts in 2024.
      if (auto time = parseFilterDate(value, false)) filters.begin = time;
    } else if (keyword == "end:") {
      if (auto time = parseFilterDate(value, true)) filters.end = time;
    }
  }
  // Only the ends are trimmed. A token cut from the middle leaves the spaces on both its sides, so
  // two spaces can remain there.
  parsed.text = trimWhitespaceAndNewlines(*remaining);
  return parsed;
}

std::string stripSearchFilterTokens(std::string_view text) {
  auto expression = makeRegularExpression(kStripPattern);
  if (!expression) return std::string(text);
  auto stripped = expression->replaceAll(text, "");
  if (!stripped) return std::string(text);
  return trimWhitespaceAndNewlines(*stripped);
}

}  // namespace quillfern
