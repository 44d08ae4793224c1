/*
 * Picks the label for a past time by testing ever larger ages, so the order of the tests matters.
 */
#include "core/RelativeDateLabel.h"

#include <cmath>

#include "core/CalendarMath.h"
#include "runtime/Clock.h"

namespace quillfern {

std::string relativeDateLabel(double seconds) {
  double now = currentClock()->now();
  // Written as negated comparisons so that a NaN also gives the empty text.
  if (!(seconds > 0) || !(seconds < now)) return {};
  // Dropping the fraction makes each limit cover its whole last second: an age of 86400.9 s
  // becomes 86400 and is still "Today".
  double age = std::trunc(now - seconds);
  if (age < 86401) return "Today";
  if (age < 172801) return "Yesterday";
  if (age < 604801) return "This week";
  if (age < 1209601) return "Last week";
  auto months = calendarMonthsBetween(seconds, now);
  if (months == 0) return "This month";
  if (months == 1) return "Last month";
  return formatDate(seconds, "dd MMMM, yyyy");
}

}  // namespace quillfern
