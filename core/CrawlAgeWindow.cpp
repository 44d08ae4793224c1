#include "core/CrawlAgeWindow.h"

#include <limits>

#include "core/CalendarMath.h"
#include "runtime/Clock.h"
#include "runtime/UserData.h"

namespace quillfern {
namespace {

constexpr double kNoLimitCutoff = 604800.0;

// The month count in force; nothing when there is no limit.
std::optional<std::int64_t> monthsInForce(bool firstPass, const UserData& settings) {
  std::int64_t stored = settings.getInt("maxCrawlAge").value_or(0);
  if (firstPass) return kFirstPassCrawlAgeMonths;
  if (stored == 0) return kDefaultCrawlAgeMonths;
  if (stored == kNoCrawlAgeLimit) return std::nullopt;
  return stored;  // any other value, negative ones too, is used as it is
}

std::optional<double> cutoff(double now, std::int64_t months) {
  // Negating the most negative count would overflow; no calendar reaches that far anyway.
  if (months == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return addCalendarMonths(now, -months);
}

}  // namespace

bool isWithinMaxCrawlAge(double seconds, bool useDate, std::optional<double> date, bool firstPass,
                         const UserData& settings) {
  if (useDate) {
    if (!date) return false;
    seconds = *date;
  }
  auto months = monthsInForce(firstPass, settings);
  if (!months) return true;
  double now = currentClock()->now();
  double limit = cutoff(now, *months).value_or(now);
  return seconds >= limit;  // false for NaN
}

double crawlCutoffTimestamp(bool firstPass, const UserData& settings) {
  auto months = monthsInForce(firstPass, settings);
  if (!months) return kNoLimitCutoff;
  return cutoff(currentClock()->now(), *months).value_or(0.0);
}

std::int64_t maxCrawlAgeMonths(bool firstPass, const UserData& settings) {
  if (auto months = monthsInForce(firstPass, settings)) return *months;
  return calendarMonthsBetween(0.0, currentClock()->now()).value_or(0);
}

bool isWithinMaxCrawlAge(double seconds, bool useDate, std::optional<double> date, bool firstPass) {
  return isWithinMaxCrawlAge(seconds, useDate, date, firstPass, UserData::shared());
}
double crawlCutoffTimestamp(bool firstPass) {
  return crawlCutoffTimestamp(firstPass, UserData::shared());
}
std::int64_t maxCrawlAgeMonths(bool firstPass) {
  return maxCrawlAgeMonths(firstPass, UserData::shared());
}

}  // namespace quillfern
