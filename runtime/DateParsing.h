// The fixed date form of the Microsoft 365 records, read the same whatever the user's locale,
// calendar and time zone.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace quillfern {

// Reads exactly "yyyy-MM-ddTHH:mm:ssZ" as a UTC time in the Gregorian calendar; any other form
// (fractional seconds, an offset, no Z, an impossible date) gives nothing.
std::optional<std::chrono::sys_seconds> parseISODate(std::string_view text);

// Reads an RFC 3339 time ("2012-12-12T10:53:43-08:00", "2024-01-15T10:00:00.123Z": "Z" or a
// numeric offset, an optional fraction) as seconds since 1970 in UTC, whatever the user's
// zone; any other form or an impossible date gives nothing.
std::optional<double> parseRFC3339(std::string_view text);

// Reads an HTTP date in its preferred form, "Sun, 06 Nov 1994 08:49:37 GMT" (as a Retry-After
// header carries one), as seconds since 1970; any other form or an impossible date gives
// nothing.
std::optional<std::chrono::sys_seconds> parseHttpDate(std::string_view text);

}  // namespace quillfern
