// Calendar arithmetic and formatting in the user's current calendar, locale and time zone
// (ICU's defaults). Month arithmetic is calendar arithmetic, never a fixed number of seconds:
// six months before 31 August is the last day of February. Additions never wrap into the
// next larger field's range the way a "roll" would.
#pragma once

#include <compare>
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
// The same in the named locale ("en_US"), for texts that must read alike everywhere.
std::string formatDate(double seconds, std::string_view pattern, std::string_view locale);

// A day of the (proleptic) Gregorian calendar, without a time or a zone: what a date picker
// holds.
struct CalendarDay {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  friend auto operator<=>(const CalendarDay&, const CalendarDay&) = default;
};

// The UTC day that holds `seconds`. Exact integer arithmetic, any finite time.
CalendarDay utcCalendarDay(double seconds);
// 00:00 UTC of `day`, seconds since 1970.
double utcDayStart(CalendarDay day);
// The day that holds `seconds` in the current time zone; nothing for a non-finite time.
std::optional<CalendarDay> localCalendarDay(double seconds);
// The first moment of `day` in the current time zone (where midnight is skipped, the first
// moment that exists); nothing when the calendar cannot say.
std::optional<double> localDayStart(CalendarDay day);

}  // namespace quillfern
