// How far back the connectors reach when they list a service's items: the setting
// "maxCrawlAge" in calendar months (absent or 0 means 60, 10000 means no limit), narrowed to
// six months on an account's first pass. Counted in the user's current calendar and time zone;
// "now" is the injectable clock. The setting is read afresh on every call.
#pragma once

#include <cstdint>
#include <optional>

namespace quillfern {

class UserData;

inline constexpr std::int64_t kNoCrawlAgeLimit = 10000;
inline constexpr std::int64_t kDefaultCrawlAgeMonths = 60;
inline constexpr std::int64_t kFirstPassCrawlAgeMonths = 6;

// True when an item of time `seconds` (since 1970) lies inside the window. With `useDate`, the
// item's time is `date` instead, and an absent date is outside. A time exactly at the cut-off
// is inside.
bool isWithinMaxCrawlAge(double seconds, bool useDate, std::optional<double> date, bool firstPass,
                         const UserData& settings);
bool isWithinMaxCrawlAge(double seconds, bool useDate, std::optional<double> date, bool firstPass);

// The oldest time inside the window (seconds since 1970); 604800 (a week after the epoch) when
// there is no limit.
double crawlCutoffTimestamp(bool firstPass, const UserData& settings);
double crawlCutoffTimestamp(bool firstPass);

// The window's length in months; with no limit, the whole months since January 1970.
std::int64_t maxCrawlAgeMonths(bool firstPass, const UserData& settings);
std::int64_t maxCrawlAgeMonths(bool firstPass);

}  // namespace quillfern
