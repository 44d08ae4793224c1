/*
 * Table tests for two date parsers that return an empty optional for text they refuse.
 * parseISODate takes whole seconds with a literal Z, while parseRFC3339 also takes fractions and
 * numeric offsets and yields seconds since 1970 in UTC.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/DateParsing.h"

namespace quillfern {
namespace {

using namespace std::chrono;

TEST(DateParsing, FixedFormOnly) {
  const struct {
    const char* name;
    const char* text;
    std::optional<sys_seconds> date;
  } kCases[] = {
      {"plain", "2024-05-01T10:00:00Z", sys_days{2024y / May / 1} + 10h},
      {"epoch", "1970-01-01T00:00:00Z", sys_seconds{}},
      {"leap day", "2024-02-29T23:59:59Z", sys_days{2024y / February / 29} + 23h + 59min + 59s},
      {"fraction", "2024-05-01T10:00:00.000Z", std::nullopt},
      {"offset", "2024-05-01T10:00:00+02:00", std::nullopt},
      {"no Z", "2024-05-01T10:00:00", std::nullopt},
      {"short month", "2024-5-01T10:00:00Z", std::nullopt},
      {"hour 24", "2024-05-01T24:00:00Z", std::nullopt},
      {"no such day", "2023-02-29T10:00:00Z", std::nullopt},
      {"trailing text", "2024-05-01T10:00:00Zx", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Both sides are optionals, so the epoch case tells a parsed zero apart from a refusal.
    EXPECT_EQ(parseISODate(c.text), c.date);
  }
}

TEST(DateParsing, IgnoresTheMachineTimeZone) {
  // This zone is 14 hours ahead of UTC, so a parser that went through local time would miss the
  // expected value by that much. The setting holds for the whole process until it is unset below.
  setenv("TZ", "Pacific/Kiritimati", 1);
  tzset();
  EXPECT_EQ(parseISODate("2024-05-01T10:00:00Z"), sys_days{2024y / May / 1} + 10h);
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace quillfern

namespace quillfern {
namespace {

TEST(DateParsing, RFC3339InUtc) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  // The offset is subtracted to reach UTC: 10:53:43-08:00 is 18:53:43Z, and 00:23:43.5+05:30 on
  // the 13th is 18:53:43.5Z on the 12th. The fractions .25 and .5 are exact in binary, so
  // comparing doubles with == holds.
  const Case cases[] = {
      {"2012-12-12T10:53:43-08:00", 1355338423.0},
      {"2012-12-12T18:53:43Z", 1355338423.0},
      {"2012-12-12T18:53:43.250Z", 1355338423.25},
      {"2012-12-13T00:23:43.5+05:30", 1355338423.5},
      {"2024-02-29T00:00:00Z", 1709164800.0},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2012-12-12T18:53:43", std::nullopt},
      {"2012-12-12 18:53:43Z", std::nullopt},
      {"2012-12-12T18:53:43.Z", std::nullopt},
      {"2012-12-12T18:53:43+0800", std::nullopt},
      {"2012-12-12T25:53:43Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseRFC3339(c.text), c.seconds) << c.text;
}

}  // namespace
}  // namespace quillfern
