// The fixed date forms the Microsoft crawls write into Graph filters and read from Graph
// replies, formatted and parsed through ICU in the Gregorian calendar and a POSIX locale, so
// that the user's locale never changes a digit. Each form names the zone it is meant in: the
// user's (ICU's default) or UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillfern::microsoft {

enum class GraphZone { device, utc };

// `seconds` (since 1970) in the ICU pattern; "" when ICU cannot format it.
std::string formatGraphTime(double seconds, std::string_view pattern, GraphZone zone);
// The text read whole with the ICU pattern, not leniently; nothing when it does not match.
std::optional<double> parseGraphTime(std::string_view text, std::string_view pattern,
                                     GraphZone zone);

// Percent-encodes what a URL query may not hold as it is (spaces, quotes, "%", "#", controls,
// non-ASCII); the query's own "$", "=", "&", "'", ":" and "/" stay.
std::string percentEncodeQuery(std::string_view text);

// "$filter=ReceivedDateTime ge <cut-off>", the cut-off in UTC ("Z" means UTC), encoded.
std::string mailFilter(double cutoff);
// The events starting from `months` calendar months before `now` to twelve after, the bounds
// in the device's zone as the calendar view reads them, encoded.
std::string eventFilter(double now, std::int64_t months);
// An event's start or end as stored ("<dateTime> <timeZone>"): only a time named in UTC is
// read, to whole seconds; none for any other zone or a time a 32-bit count cannot hold.
std::optional<std::int32_t> parseEventTime(std::string_view text);
// An event's "lastModifiedDateTime" ("2024-01-15T10:23:45.1234567Z"), in UTC.
std::optional<double> parseLastModified(std::string_view text);

}  // namespace quillfern::microsoft
