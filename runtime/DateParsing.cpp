/*
 * Turns three fixed date forms into UTC times since 1970, and gives nothing for input that does
 * not fit. Each parser checks the shape character by character first, so the steps after it can
 * read fields at known positions without testing for digits again. parseISODate leaves the
 * calendar work to ICU, while the other two use the chrono calendar types and do their own
 * arithmetic. They share no state, so calls do not depend on each other.
 */
#include "runtime/DateParsing.h"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>

namespace quillfern {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// ICU's strict parse still accepts short fields ("2024-5-1"), so the shape is checked first.
bool hasFixedShape(std::string_view t) {
  // Each 'd' stands for one digit and everything else must match exactly, so a lower-case "z" is
  // refused.
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (t.size() != kShape.size()) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    if (kShape[i] == 'd' ? !isDigit(t[i]) : t[i] != kShape[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::chrono::sys_seconds> parseISODate(std::string_view text) {
  if (!hasFixedShape(text)) return std::nullopt;

  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale posix("en_US_POSIX");
  icu::SimpleDateFormat format(icu::UnicodeString("yyyy-MM-dd'T'HH:mm:ss'Z'"), posix, status);
  if (U_FAILURE(status)) return std::nullopt;
  // The calendar is fixed to GMT because the quoted 'Z' in the pattern is plain text to ICU and
  // sets no zone.
  auto calendar = std::make_unique<icu::GregorianCalendar>(*icu::TimeZone::getGMT(), posix, status);
  if (U_FAILURE(status)) return std::nullopt;
  calendar->setLenient(false);
  // The format takes ownership of the calendar, hence the release. Strict mode makes 30 February
  // an error instead of rolling it into March.
  format.adoptCalendar(calendar.release());
  format.setLenient(false);

  const auto input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  icu::ParsePosition position(0);
  const UDate millis = format.parse(input, position);
  // ICU reports a failed parse through the position, not the status. The index must also reach the
  // end, so no text is left over.
  if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
  if (!std::isfinite(millis)) return std::nullopt;
  // Times before 1970 are negative: "1969-12-31T23:59:59Z" is -1000 ms and gives -1.
  return std::chrono::sys_seconds(
      std::chrono::seconds(static_cast<long long>(std::floor(millis / 1000.0))));
}

// The offset is how far local time is ahead of UTC, so it is subtracted: 10:53:43-08:00 becomes
// 18:53:43 UTC.
std::optional<double> parseRFC3339(std::string_view t) {
  // yyyy-MM-ddTHH:mm:ss, then an optional fraction, then Z or +hh:mm / -hh:mm.
  static constexpr std::string_view kHead = "dddd-dd-ddTdd:dd:dd";
  // The extra character guarantees that t[19], the start of the fraction or zone, can be read.
  if (t.size() < kHead.size() + 1) return std::nullopt;
  for (size_t i = 0; i < kHead.size(); ++i) {
    if (kHead[i] == 'd' ? !isDigit(t[i]) : (t[i] != kHead[i] && !(i == 10 && t[i] == 't')))
      return std::nullopt;
  }
  // Expects digits that were already checked; it tests nothing itself.
  const auto number = [&](size_t at, size_t length) {
    int value = 0;
    for (size_t i = at; i < at + length; ++i) value = value * 10 + (t[i] - '0');
    return value;
  };
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  size_t at = kHead.size();
  double fraction = 0;
  if (t[at] == '.') {
    ++at;
    // Each digit counts a tenth of the one before: ".123" adds 0.1, 0.02 and 0.003. Any number of
    // digits is accepted, but a dot without one is refused.
    double scale = 0.1;
    const size_t first = at;
    while (at < t.size() && isDigit(t[at])) {
      fraction += (t[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
  }
  if (at >= t.size()) return std::nullopt;
  int offsetMinutes = 0;
  if (t[at] == 'Z' || t[at] == 'z') {
    ++at;
  } else if (t[at] == '+' || t[at] == '-') {
    // Exactly six characters must remain, so "+0800" and text after the offset are both refused.
    if (t.size() - at != 6 || !isDigit(t[at + 1]) || !isDigit(t[at + 2]) || t[at + 3] != ':' ||
        !isDigit(t[at + 4]) || !isDigit(t[at + 5]))
      return std::nullopt;
    const int hours = number(at + 1, 2), minutes = number(at + 4, 2);
    if (hours > 23 || minutes > 59) return std::nullopt;
    offsetMinutes = (t[at] == '-' ? -1 : 1) * (hours * 60 + minutes);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != t.size()) return std::nullopt;

  using namespace std::chrono;
  const year_month_day date{std::chrono::year(year),
                            std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  // A leap second (":60") is read as the second before the next minute.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const auto days = sys_days(date).time_since_epoch().count();
  // "1970-01-02T00:00:01.5+01:00" is day 1, so 86400 + 1.5 = 86401.5 local, and taking off 3600
  // gives 82801.5.
  const double local = static_cast<double>(days) * 86400.0 + hour * 3600.0 + minute * 60.0 +
                       std::min(second, 59) + fraction;
  return local - offsetMinutes * 60.0;
}

std::optional<std::chrono::sys_seconds> parseHttpDate(std::string_view t) {
  using namespace std::chrono;
  // "Www, DD Mmm YYYY HH:MM:SS GMT": fixed width, so the shape is checked field by field.
  static constexpr std::string_view kShape = "aaa, dd aaa dddd dd:dd:dd GMT";
  if (t.size() != kShape.size()) return std::nullopt;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    // The day name has to be three letters but is not compared with the date. The cast matters
    // because isalpha is undefined for negative char values.
    if (kShape[i] == 'd' ? !isDigit(c) : kShape[i] == 'a' ? !std::isalpha(static_cast<unsigned char>(c)) : c != kShape[i])
      return std::nullopt;
  }
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Matches the exact spelling, so "nov" is refused.
  const auto month = std::find(std::begin(kMonths), std::end(kMonths), t.substr(8, 3));
  if (month == std::end(kMonths)) return std::nullopt;
  const auto number = [&](size_t at, size_t width) {
    int v = 0;
    for (size_t i = at; i < at + width; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  // "Nov" sits at index 10 and becomes month 11. For "Sun, 06 Nov 1994 08:49:37 GMT" the result is
  // 784111777.
  const year_month_day date{year(number(12, 4)),
                            std::chrono::month(static_cast<unsigned>(month - std::begin(kMonths) + 1)),
                            day(static_cast<unsigned>(number(5, 2)))};
  const int h = number(17, 2), m = number(20, 2), sec = number(23, 2);
  if (!date.ok() || h > 23 || m > 59 || sec > 60) return std::nullopt;
  return sys_seconds(sys_days(date)) + hours(h) + minutes(m) + seconds(std::min(sec, 59));
}

}  // namespace quillfern
