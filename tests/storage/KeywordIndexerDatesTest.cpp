/*
 * Checks how a time becomes search words: the day of the month, the full and the short month name
 * and the year, as the given time zone and locale write them. The month list at the end holds the
 * English names in lower case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "storage/KeywordIndexerDates.h"

namespace quillfern {
namespace {

using Words = std::vector<std::string>;

TEST(DateKeywords, DayMonthNamesAndYearInTheGivenZoneAndLocale) {
  const struct {
    std::string_view name;
    double t;
    std::string_view locale, zone;
    Words expected;
  } kCases[] = {
      {"noon of 1 March 2024 in UTC", 1709294400.0, "en_US", "UTC", {"1", "March", "Mar", "2024"}},
      {"zero is 1 January 1970 in UTC", 0.0, "en_US", "UTC", {"1", "January", "Jan", "1970"}},
      {"zero is 31 December 1969 west of UTC",
       0.0,
       "en_US",
       "America/New_York",
       {"31", "December", "Dec", "1969"}},
      {"fractions and the zone's date line",
       1709337599.9,
       "en_US",
       "Asia/Tokyo",
       {"2", "March", "Mar", "2024"}},
      {"the locale writes the names", 1709294400.0, "de_DE", "UTC", {"1", "März", "März", "2024"}},
      {"May is May in both widths", 1715000000.0, "en_US", "UTC", {"6", "May", "May", "2024"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // 1709337599.9 is 23:59:59.9 on 1 March in UTC and already 08:59:59.9 on 2 March in Tokyo, so
    // the zone has to be applied before the day is taken.
    EXPECT_EQ(dateKeywords(c.t, c.locale, c.zone), c.expected);
  }
}

TEST(DateKeywords, NonFiniteTimesGiveNone) {
  EXPECT_TRUE(dateKeywords(std::numeric_limits<double>::quiet_NaN(), "en_US", "UTC").empty());
  EXPECT_TRUE(dateKeywords(std::numeric_limits<double>::infinity()).empty());
}

TEST(DateKeywords, CurrentSettingsGiveFourWords) {
  // Zone and locale come from the current settings here, so the words can differ and their number
  // is checked.
  EXPECT_EQ(dateKeywords(1709294400.0).size(), 4u);
}

// A month stands at m and again at m + 12; May fills both places because its short form is the
// same.
TEST(MonthList, FullThenAbbreviatedEnglishNamesInLowerCase) {
  const auto months = englishMonthList();
  ASSERT_EQ(months.size(), 24u);
  EXPECT_EQ(months[0], "january");
  EXPECT_EQ(months[4], "may");
  EXPECT_EQ(months[11], "december");
  EXPECT_EQ(months[12], "jan");
  EXPECT_EQ(months[16], "may");
  EXPECT_EQ(months[23], "dec");
}

}  // namespace
}  // namespace quillfern
