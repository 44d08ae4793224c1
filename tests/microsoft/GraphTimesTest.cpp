// The date forms of the Microsoft crawls, with the device's zone pinned to one that is not
// UTC, so that a time written or read in the wrong zone shows.
#include <gtest/gtest.h>

#include "connectors/microsoft/GraphTimes.h"
#include "tests/fixtures/IcuDefaults.h"

namespace quillfern::microsoft {
namespace {

using test::utcSeconds;

// Checks the filters that the crawls send and the times they read back, under a pinned locale and
// zone wherever a date is involved. Mail filters and both parsers work in UTC, whereas the event
// window is written in device time. Expected instants come from utcSeconds, so the zone under test
// does not enter into them.
TEST(GraphTimesTest, TheMailCutOffIsWrittenInUtc) {
  test::IcuDefaults pinned("de_DE", "Europe/Berlin");
  EXPECT_EQ(mailFilter(utcSeconds(2024, 1, 15, 10, 23, 45)),
            "$filter=ReceivedDateTime%20ge%202024-01-15T10:23:45Z");
}

TEST(GraphTimesTest, TheEventWindowRunsFromTheCrawlAgeToAYearAheadInDeviceTime) {
  test::IcuDefaults pinned("de_DE", "Europe/Berlin");
  const double now = utcSeconds(2024, 6, 15, 12, 0, 0);  // 14:00 in Berlin
  EXPECT_EQ(eventFilter(now, 12),
            "$filter=start/dateTime%20le%20'2025-06-15T14:00:00'%20and%20start/dateTime%20ge%20"
            "'2023-06-15T14:00:00'");
  // Six months back lies in winter time, yet the hour stays 14:00: months are taken off the Berlin
  // wall clock. Subtracting seconds would give 13:00.
  EXPECT_EQ(eventFilter(now, 6),
            "$filter=start/dateTime%20le%20'2025-06-15T14:00:00'%20and%20start/dateTime%20ge%20"
            "'2023-12-15T14:00:00'");
}

// The text after the time has to be UTC; another zone name or none gives no value. The fraction is
// cut, not rounded, so .9999999 still reads as second 0, and February 30 is refused rather than
// rolled into March.
TEST(GraphTimesTest, EventTimesAreReadOnlyInUtc) {
  test::IcuDefaults pinned("en_US", "America/New_York");
  const struct {
    const char* text;
    std::optional<std::int32_t> seconds;
  } kCases[] = {
      {"2024-01-15T10:00:00.0000000 UTC",
       static_cast<std::int32_t>(utcSeconds(2024, 1, 15, 10, 0, 0))},
      {"2024-01-15T10:00:00.9999999 UTC",
       static_cast<std::int32_t>(utcSeconds(2024, 1, 15, 10, 0, 0))},
      {"2024-01-15T10:00:00.0000000 Pacific Standard Time", std::nullopt},
      {"2024-01-15T10:00:00.0000000", std::nullopt},
      {"2024-02-30T10:00:00.0000000 UTC", std::nullopt},
      {"2040-01-15T10:00:00.0000000 UTC", std::nullopt},  // past a 32-bit count
      {"", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseEventTime(c.text), c.seconds);
  }
}

TEST(GraphTimesTest, ModificationTimesAreReadInUtcWithTheirFraction) {
  test::IcuDefaults pinned("en_US", "America/New_York");
  const double base = utcSeconds(2024, 1, 15, 10, 23, 45);
  auto seven = parseLastModified("2024-01-15T10:23:45.1234567Z");
  ASSERT_TRUE(seven);
  // Seven digits need only land within a second, while three are held to a millisecond.
  EXPECT_NEAR(*seven, base, 1.0);
  auto three = parseLastModified("2024-01-15T10:23:45.120Z");
  ASSERT_TRUE(three);
  EXPECT_NEAR(*three, base + 0.12, 0.001);
  // Both the fraction and the closing Z are required.
  EXPECT_FALSE(parseLastModified("2024-01-15T10:23:45Z"));
  EXPECT_FALSE(parseLastModified("2024-01-15T10:23:45.123"));
  EXPECT_FALSE(parseLastModified("yesterday"));
}

TEST(GraphTimesTest, QueriesKeepTheirOwnPunctuation) {
  // The ü becomes its two UTF-8 bytes, C3 and BC.
  EXPECT_EQ(percentEncodeQuery("$filter=a eq 'b/c' & d:e?f#g%\"ü"),
            "$filter=a%20eq%20'b/c'%20&%20d:e?f%23g%25%22%C3%BC");
}

}  // namespace
}  // namespace quillfern::microsoft
