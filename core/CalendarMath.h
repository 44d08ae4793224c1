// Calendar arithmetic and formatting in the user's current calendar, locale and time zone
// (ICU's defaults). Month arithmetic is calendar arithmetic, never a fixed number of seconds:
// six months before 31 August is the last day of February. Additions never wrap into the
// next larger field's range the way a "roll" would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillfern {

// `seconds` (since 1970) plus `months` calendar months; nothing when the calendar yields no
// date (an amount outside what the calendar can add, or a result out of its range).
std::optional<double> addCalendarMonths(double seconds, std::int64_t months);
// `seconds` plus `days` calendar days.
std::optional<double> addCalendarDays(double seconds, std::int64_t days);
// Whole calendar months from `from` to `to` as the calendar counts them (negative when `to`
// is earlier); nothing when the calendar yields no count.
std::optional<std::int64_t> calendarMonthsBetween(double from, double to);
// `seconds` formatted with an ICU date pattern ("dd MMMM, yyyy") in the current locale and
// time zone.
std::string formatDate(double seconds, std::string_view pattern);

}  // namespace quillfern
