// The times of Google's records and queries: written and read in UTC in the Gregorian calendar
// with fixed patterns, whatever the user's zone, calendar and locale. Drive's "modifiedTime"
// and Calendar's "updated" end in "Z" because they are UTC; a cut-off sent to Google is UTC.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillfern::google {

// `seconds` (since 1970) with an ICU pattern, in UTC; "" when it cannot be formatted.
std::string formatUtc(double seconds, std::string_view pattern);
// The text read whole with an ICU pattern in UTC; absent when it does not read.
std::optional<double> parseUtc(std::string_view text, std::string_view pattern);
// An RFC 3339 time as Google writes them ("2024-01-15T10:00:00.000Z", with or without the
// fraction, "Z" or a numeric offset); absent when it does not read.
std::optional<double> parseGoogleTime(std::string_view text);

}  // namespace quillfern::google
