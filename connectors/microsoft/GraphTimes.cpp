/*
 * Turns times into Graph's date texts and back. Each call builds its own ICU formatter, so calls
 * share no state. The two filter builders format their bounds and then percent-encode the whole
 * query; the two readers of reply times hand a fixed pattern to one strict parser, which gives
 * nothing when the text does not fit.
 */
#include "connectors/microsoft/GraphTimes.h"

#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <climits>
#include <cmath>
#include <memory>

#include "core/CalendarMath.h"

namespace quillfern::microsoft {

namespace {

std::unique_ptr<icu::SimpleDateFormat> formatter(std::string_view pattern, GraphZone zone) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale posix("en_US_POSIX");
  auto format = std::make_unique<icu::SimpleDateFormat>(
      icu::UnicodeString::fromUTF8(
          icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))),
      posix, status);
  if (U_FAILURE(status)) return nullptr;
  std::unique_ptr<icu::TimeZone> timeZone(zone == GraphZone::utc
                                              ? icu::TimeZone::createTimeZone("UTC")
                                              : icu::TimeZone::createDefault());
  auto calendar = std::make_unique<icu::GregorianCalendar>(*timeZone, posix, status);
  if (U_FAILURE(status)) return nullptr;
  format->adoptCalendar(calendar.release());
  // Leniency is a property of the calendar too, so this must follow adoptCalendar: set earlier, it
  // would leave the adopted calendar lenient, and 30 February would roll over into March.
  format->setLenient(false);
  return format;
}

// The literal text that closes a pattern ("Z" of "...ss'Z'", " UTC" of "...SSS 'UTC'"): ICU
// accepts a text that ends before it, so the parse checks it itself.
std::string closingLiteral(std::string_view pattern) {
  // Walks the pattern from its end and collects backwards, stopping at the first unquoted letter,
  // which is a date field. "...SSS 'UTC'" gives "CTU", then a space, then stops at "S"; turned
  // round, that is " UTC".
  std::string reversed;
  std::size_t at = pattern.size();
  while (at > 0) {
    const char c = pattern[at - 1];
    if (c == '\'') {
      if (at < 2) break;
      const auto open = pattern.rfind('\'', at - 2);
      if (open == std::string_view::npos) break;
      const auto literal = pattern.substr(open + 1, at - open - 2);
      reversed.append(literal.rbegin(), literal.rend());
      at = open;
      continue;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) break;
    reversed += c;
    --at;
  }
  return {reversed.rbegin(), reversed.rend()};
}

}  // namespace

std::string formatGraphTime(double seconds, std::string_view pattern, GraphZone zone) {
  auto format = formatter(pattern, zone);
  if (!format) return {};
  icu::UnicodeString text;
  format->format(static_cast<UDate>(seconds * 1000.0), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::optional<double> parseGraphTime(std::string_view text, std::string_view pattern,
                                     GraphZone zone) {
  auto format = formatter(pattern, zone);
  // A pattern that ends in a field has an empty closing literal, which any text ends with, so this
  // test then lets the text through to ICU.
  if (!format || text.empty() || !text.ends_with(closingLiteral(pattern))) return std::nullopt;
  const auto input = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::ParsePosition position(0);
  const UDate date = format->parse(input, position);
  // ICU stops where the pattern is used up, so an index short of the end means there is text left
  // over.
  if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
  return date / 1000.0;
}

std::string percentEncodeQuery(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:@/?";
  std::string out;
  for (const char ch : text) {
    // Unsigned, so that a byte of 0x80 or more cannot index kHex with a negative number: 0xC3
    // gives "%C3". A "%" becomes "%25", so text that is already encoded must not be passed in
    // again.
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      kAllowed.find(ch) != std::string_view::npos;
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string mailFilter(double cutoff) {
  return percentEncodeQuery("$filter=ReceivedDateTime ge " +
                            formatGraphTime(cutoff, "yyyy-MM-dd'T'HH:mm:ss'Z'", GraphZone::utc));
}

std::string eventFilter(double now, std::int64_t months) {
  constexpr std::string_view kPattern = "yyyy-MM-dd'T'HH:mm:ss";
  // If the calendar step fails, the upper bound falls back to `now` and the lower one to 1970.
  const double upper = addCalendarMonths(now, 12).value_or(now);
  const double lower = addCalendarMonths(now, -months).value_or(0.0);
  return percentEncodeQuery(
      "$filter=start/dateTime le '" + formatGraphTime(upper, kPattern, GraphZone::device) +
      "' and start/dateTime ge '" + formatGraphTime(lower, kPattern, GraphZone::device) + "'");
}

std::optional<std::int32_t> parseEventTime(std::string_view text) {
  auto seconds = parseGraphTime(text, "yyyy-MM-dd'T'HH:mm:ss.SSSSSSS 'UTC'", GraphZone::utc);
  if (!seconds) return std::nullopt;
  // Floor rounds down before 1970 as well: -0.5 becomes -1, where a bare cast would give 0. The
  // range is tested before the cast because converting a double that does not fit is undefined.
  const double whole = std::floor(*seconds);
  if (whole < INT32_MIN || whole > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(whole);
}

std::optional<double> parseLastModified(std::string_view text) {
  return parseGraphTime(text, "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'", GraphZone::utc);
}

}  // namespace quillfern::microsoft
