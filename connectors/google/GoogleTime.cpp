/*
 * Converts between seconds since 1970 and text through ICU. Formatting and pattern parsing each
 * build a fresh strict formatter, so calls share no state, and failure comes back as an empty
 * string or an absent value. RFC 3339 text goes to the shared parser instead.
 */
#include "connectors/google/GoogleTime.h"

#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <memory>

#include "runtime/DateParsing.h"

namespace quillfern::google {

namespace {

std::unique_ptr<icu::SimpleDateFormat> utcFormat(std::string_view pattern) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale posix("en_US_POSIX");
  auto format = std::make_unique<icu::SimpleDateFormat>(
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), pattern.size())), posix,
      status);
  if (U_FAILURE(status)) return nullptr;
  auto calendar = std::make_unique<icu::GregorianCalendar>(*icu::TimeZone::getGMT(), posix, status);
  if (U_FAILURE(status)) return nullptr;
  // Strict fields refuse an impossible date: "2024-02-30" fails instead of rolling over to 1
  // March.
  calendar->setLenient(false);
  // The format takes ownership of the calendar, hence the release.
  format->adoptCalendar(calendar.release());
  format->setLenient(false);
  return format;
}

}  // namespace

std::string formatUtc(double seconds, std::string_view pattern) {
  auto format = utcFormat(pattern);
  if (!format || !std::isfinite(seconds)) return {};
  icu::UnicodeString out;
  // ICU counts in milliseconds: 1.5 seconds goes in as 1500.0.
  format->format(seconds * 1000.0, out);
  std::string text;
  out.toUTF8String(text);
  return text;
}

std::optional<double> parseUtc(std::string_view text, std::string_view pattern) {
  auto format = utcFormat(pattern);
  if (!format) return std::nullopt;
  const auto input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  icu::ParsePosition position(0);
  const UDate millis = format->parse(input, position);
  // Text left over is a failure too: "2024-01-15x" with "yyyy-MM-dd" stops at index 10 of 11.
  if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
  if (!std::isfinite(millis)) return std::nullopt;
  return millis / 1000.0;
}

std::optional<double> parseGoogleTime(std::string_view text) { return parseRFC3339(text); }

}  // namespace quillfern::google
