/*
 * Does date arithmetic along two paths. Month and day steps, formatting and local days go through
 * ICU, whose status is checked so that a failure becomes an empty result. UTC days use integer
 * arithmetic alone, with utcDayStart as the inverse of utcCalendarDay. Times are seconds outside
 * and milliseconds inside ICU, so each ICU path multiplies on entry, and those that return a time
 * divide on the way out.
 */
#include "core/CalendarMath.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <limits>
#include <memory>

namespace quillfern {
namespace {

constexpr double kMillisPerSecond = 1000.0;
constexpr double kSecondsPerDay = 86400.0;

// Returns a calendar of the default locale set to the given time, or null for a non-finite time or
// an ICU failure, so callers must test it before use.
std::unique_ptr<icu::Calendar> currentCalendar(double seconds) {
  if (!std::isfinite(seconds)) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(
      icu::Calendar::createInstance(icu::Locale::getDefault(), status));
  if (U_FAILURE(status) || !calendar) return nullptr;
  calendar->setTime(seconds * kMillisPerSecond, status);
  if (U_FAILURE(status)) return nullptr;
  return calendar;
}

std::optional<double> addField(double seconds, UCalendarDateFields field, std::int64_t amount) {
  // ICU adds 32-bit amounts; anything wider is beyond every calendar's range anyway.
  if (amount < std::numeric_limits<int32_t>::min() || amount > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  auto calendar = currentCalendar(seconds);
  if (!calendar) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // Adding to a field keeps the local clock time: one day across a daylight-saving change may be
  // 23 or 25 hours, which a fixed 86400 seconds would miss.
  calendar->add(field, static_cast<int32_t>(amount), status);
  if (U_FAILURE(status)) return std::nullopt;
  UDate result = calendar->getTime(status);
  if (U_FAILURE(status) || !std::isfinite(result)) return std::nullopt;
  return result / kMillisPerSecond;
}

// A Gregorian calendar whatever the locale's own, so that days mean what a date picker means.
std::unique_ptr<icu::GregorianCalendar> gregorianInCurrentZone() {
  UErrorCode status = U_ZERO_ERROR;
  auto calendar = std::make_unique<icu::GregorianCalendar>(status);
  if (U_FAILURE(status)) return nullptr;
  // Proleptic: no switch to the Julian calendar in 1582, as QDate counts.
  calendar->setGregorianChange(-std::numeric_limits<double>::max(), status);
  if (U_FAILURE(status)) return nullptr;
  return calendar;
}

std::string formatIn(double seconds, std::string_view pattern, const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat formatter(icu::UnicodeString::fromUTF8(icu::StringPiece(
                                      pattern.data(), static_cast<int32_t>(pattern.size()))),
                                  locale, status);
  // A pattern ICU rejects gives an empty string.
  if (U_FAILURE(status)) return {};
  icu::UnicodeString text;
  formatter.format(seconds * kMillisPerSecond, text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::optional<double> addCalendarMonths(double seconds, std::int64_t months) {
  return addField(seconds, UCAL_MONTH, months);
}

std::optional<double> addCalendarDays(double seconds, std::int64_t days) {
  return addField(seconds, UCAL_DATE, days);
}

std::optional<std::int64_t> calendarMonthsBetween(double from, double to) {
  // currentCalendar checks only `from`, so `to` needs its own test. With whole months counted, 15
  // January to 14 March gives 1.
  if (!std::isfinite(to)) return std::nullopt;
  auto calendar = currentCalendar(from);
  if (!calendar) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // fieldDifference moves the calendar towards `to` and counts whole months on the way.
  int32_t months = calendar->fieldDifference(to * kMillisPerSecond, UCAL_MONTH, status);
  if (U_FAILURE(status)) return std::nullopt;
  return months;
}

std::string formatDate(double seconds, std::string_view pattern) {
  return formatIn(seconds, pattern, icu::Locale::getDefault());
}

std::string formatDate(double seconds, std::string_view pattern, std::string_view locale) {
  return formatIn(seconds, pattern, icu::Locale(std::string(locale).c_str()));
}

CalendarDay utcCalendarDay(double seconds) {
  // Days since 1970 to a civil date (H. Hinnant's days_from_civil inverted); exact for every
  // day an int holds.
  std::int64_t z = static_cast<std::int64_t>(std::floor(seconds / kSecondsPerDay)) + 719468;
  // Eras are 400-year blocks of 146097 days, counted from 1 March of year 0, which lies 719468
  // days before 1970. Division truncates towards zero, so the negative branch shifts first to
  // round down: z = -1 gives era -1 and day 146096 of it, keeping doe within 0 to 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. For 1 January 1970, z = 719468 gives era 4,
  // doe 135080 and yoe 369.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, which puts the leap day at the end of the year. Continuing the
  // example, doy 306 gives mp 10 and d 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the year that began the March before, so they add one: 369 +
  // 1600 + 1 = 1970.
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return {static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)};
}

double utcDayStart(CalendarDay day) {
  // The same March-based year, in reverse: 1 January 1970 becomes y 1969, era 4, doy 306 and doe
  // 135080, which comes to day 0. The day is not range-checked; 31 February 2023 runs on to 3
  // March.
  const std::int64_t y = day.year - (day.month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = day.month > 2 ? day.month - 3 : day.month + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + day.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<double>(era * 146097 + doe - 719468) * kSecondsPerDay;
}

std::optional<CalendarDay> localCalendarDay(double seconds) {
  if (!std::isfinite(seconds)) return std::nullopt;
  auto calendar = gregorianInCurrentZone();
  if (!calendar) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(seconds * kMillisPerSecond, status);
  // ICU months start at 0, hence the + 1. The extended year runs through 0 and below without an
  // era, as the UTC functions count. ICU calls do nothing once status holds a failure, so one
  // check after all of them is enough.
  CalendarDay day{calendar->get(UCAL_EXTENDED_YEAR, status), calendar->get(UCAL_MONTH, status) + 1,
                  calendar->get(UCAL_DATE, status)};
  if (U_FAILURE(status)) return std::nullopt;
  return day;
}

std::optional<double> localDayStart(CalendarDay day) {
  // A new calendar holds the present moment; without the clear below, its time of day would remain
  // in the result.
  auto calendar = gregorianInCurrentZone();
  if (!calendar) return std::nullopt;
  // Lenient by default: a skipped midnight becomes the first moment of the day that exists.
  calendar->clear();
  calendar->set(UCAL_EXTENDED_YEAR, day.year);
  calendar->set(UCAL_MONTH, day.month - 1);
  calendar->set(UCAL_DATE, day.day);
  UErrorCode status = U_ZERO_ERROR;
  UDate at = calendar->getTime(status);
  if (U_FAILURE(status) || !std::isfinite(at)) return std::nullopt;
  return at / kMillisPerSecond;
}

}  // namespace quillfern
