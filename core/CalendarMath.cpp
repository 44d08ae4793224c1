#include "core/CalendarMath.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <limits>
#include <memory>

namespace quillfern {
namespace {

constexpr double kMillisPerSecond = 1000.0;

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
  calendar->add(field, static_cast<int32_t>(amount), status);
  if (U_FAILURE(status)) return std::nullopt;
  UDate result = calendar->getTime(status);
  if (U_FAILURE(status) || !std::isfinite(result)) return std::nullopt;
  return result / kMillisPerSecond;
}

}  // namespace

std::optional<double> addCalendarMonths(double seconds, std::int64_t months) {
  return addField(seconds, UCAL_MONTH, months);
}

std::optional<double> addCalendarDays(double seconds, std::int64_t days) {
  return addField(seconds, UCAL_DATE, days);
}

std::optional<std::int64_t> calendarMonthsBetween(double from, double to) {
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
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat formatter(icu::UnicodeString::fromUTF8(icu::StringPiece(
                                      pattern.data(), static_cast<int32_t>(pattern.size()))),
                                  icu::Locale::getDefault(), status);
  if (U_FAILURE(status)) return {};
  icu::UnicodeString text;
  formatter.format(seconds * kMillisPerSecond, text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace quillfern
