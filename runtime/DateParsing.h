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

}  // namespace quillfern
