// The crawl-age window, relative date labels, the install identifier and the appearance, with
// a pinned "now", locale and time zone.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "core/CrawlAgeWindow.h"
#include "core/InterfaceStyle.h"
#include "core/RelativeDateLabel.h"
#include "runtime/AppInstallIdentifier.h"
#include "runtime/Clock.h"
#include "runtime/UserData.h"
#include "runtime/Uuid.h"
#include "tests/fixtures/IcuDefaults.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

using test::utcSeconds;

// Checks date arithmetic, labels and stored settings under a fixed clock, locale and time zone, so
// the expected values can be written as plain dates. Each test gets its own settings file in a
// temporary directory, starting with nothing stored, and the functions under test read the time
// from the manual clock. Tests change the clock, the ICU defaults or a setting and then call the
// function again. The base moment, noon UTC on 31 August 2024, is chosen well for month
// arithmetic, since many months have no 31st.
class CalendarTest : public ::testing::Test {
 protected:
  void setNow(double seconds) { clock_->set(seconds); }

  test::IcuDefaults icu_{"en_US", "UTC"};
  test::TempDir dir_;
  // Built from `dir_`, as `scopedClock_` is from `clock_`, so the order of these declarations
  // matters.
  UserData settings_{dir_ / "settings.json"};
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(utcSeconds(2024, 8, 31, 12));
  ScopedClock scopedClock_{clock_};
};

// An absent value and 0 both mean 60 months, while a negative one is passed through as it is. The
// first pass is 6 months in every row.
TEST_F(CalendarTest, MonthsInForce) {
  const struct {
    std::optional<std::int64_t> stored;
    std::int64_t months, firstPassMonths;
  } kCases[] = {
      {std::nullopt, 60, 6}, {0, 60, 6}, {12, 12, 6}, {1, 1, 6}, {-3, -3, 6},
  };
  for (const auto& c : kCases) {
    // -999 in the trace marks the row with no stored value.
    SCOPED_TRACE(c.stored.value_or(-999));
    if (c.stored)
      settings_.setInt("maxCrawlAge", *c.stored);
    else
      settings_.remove("maxCrawlAge");
    EXPECT_EQ(maxCrawlAgeMonths(false, settings_), c.months);
    EXPECT_EQ(maxCrawlAgeMonths(true, settings_), c.firstPassMonths);
  }
  settings_.setString("maxCrawlAge", "12");  // not a number: as if absent
  EXPECT_EQ(maxCrawlAgeMonths(false, settings_), 60);
}

TEST_F(CalendarTest, SixMonthsBeforeTheLastOfAugustIsTheLastOfFebruary) {
  // Six months back from 31 August would be 31 February; the day is cut to the month's last, the
  // 29th in leap year 2024, and the time of day stays at noon.
  const double cutoff = utcSeconds(2024, 2, 29, 12);
  EXPECT_EQ(crawlCutoffTimestamp(true, settings_), cutoff);
  // The cutoff itself is still inside the window, one second earlier is not, and NaN is outside.
  EXPECT_TRUE(isWithinMaxCrawlAge(cutoff, false, std::nullopt, true, settings_));
  EXPECT_FALSE(isWithinMaxCrawlAge(cutoff - 1, false, std::nullopt, true, settings_));
  EXPECT_FALSE(isWithinMaxCrawlAge(std::nan(""), false, std::nullopt, true, settings_));
  // With the date flag the date decides and the time is ignored.
  EXPECT_TRUE(isWithinMaxCrawlAge(0, true, cutoff + 10, true, settings_));
  EXPECT_FALSE(isWithinMaxCrawlAge(cutoff + 10, true, cutoff - 10, true, settings_));
  // With the flag set and no date the item is refused, even though its time would pass.
  EXPECT_FALSE(isWithinMaxCrawlAge(cutoff + 10, true, std::nullopt, true, settings_));

  settings_.setInt("maxCrawlAge", 12);
  EXPECT_EQ(crawlCutoffTimestamp(false, settings_), utcSeconds(2023, 8, 31, 12));
  settings_.remove("maxCrawlAge");
  // Without a setting the default of 60 months applies, five years back from August 2024.
  EXPECT_EQ(crawlCutoffTimestamp(false, settings_), utcSeconds(2019, 8, 31, 12));
}

TEST_F(CalendarTest, MonthsFollowTheUsersTimeZone) {
  // 31 August 23:30 in New York is already 1 September in UTC; six months back in New York is
  // the end of February there.
  test::IcuDefaults newYork{"en_US", "America/New_York"};
  setNow(utcSeconds(2024, 9, 1, 3, 30));
  // New York is at UTC-4 in August and UTC-5 in February, so 23:30 on 29 February there is 04:30
  // UTC on 1 March. Counting months in UTC would give 03:30 instead.
  EXPECT_EQ(crawlCutoffTimestamp(true, settings_), utcSeconds(2024, 3, 1, 4, 30));
}

TEST_F(CalendarTest, NoLimit) {
  settings_.setInt("maxCrawlAge", kNoCrawlAgeLimit);
  // Time 0 passes although the cutoff below is 604800, seven days after the epoch, so without a
  // limit the age check does not compare against that cutoff. A set date flag with no date is
  // still refused.
  EXPECT_TRUE(isWithinMaxCrawlAge(0, false, std::nullopt, false, settings_));
  EXPECT_FALSE(isWithinMaxCrawlAge(0, true, std::nullopt, false, settings_));
  EXPECT_EQ(crawlCutoffTimestamp(false, settings_), 604800.0);
  setNow(utcSeconds(2024, 10, 1, 12));
  // Without a limit the months are counted from January 1970: 54 years make 648, and 9 more reach
  // October 2024.
  EXPECT_EQ(maxCrawlAgeMonths(false, settings_), 657);
  // A first pass is six months whatever is stored.
  EXPECT_EQ(maxCrawlAgeMonths(true, settings_), 6);
  EXPECT_FALSE(isWithinMaxCrawlAge(0, false, std::nullopt, true, settings_));
}

TEST_F(CalendarTest, AWindowBeyondTheCalendarFallsBackToNow) {
  settings_.setInt("maxCrawlAge", std::numeric_limits<std::int64_t>::max());
  // The two functions fall back differently when the months cannot be subtracted: the cutoff
  // becomes 0, while the age check uses the present moment, so `now` passes and `now - 1` does
  // not.
  EXPECT_EQ(crawlCutoffTimestamp(false, settings_), 0.0);
  const double now = clock_->now();
  EXPECT_TRUE(isWithinMaxCrawlAge(now, false, std::nullopt, false, settings_));
  EXPECT_FALSE(isWithinMaxCrawlAge(now - 1, false, std::nullopt, false, settings_));
  settings_.setInt("maxCrawlAge", std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(crawlCutoffTimestamp(false, settings_), 0.0);
}

TEST_F(CalendarTest, RelativeDateLabels) {
  const double now = utcSeconds(2024, 8, 31, 12);
  // The limits in seconds belong to the newer label: exactly 86400 is still "Today". The month
  // limits belong to the older one: 31 July 12:00, exactly one month back, is "Last month", and 30
  // June 12:00, two months back, already gets the full date. Zero, negative, present, future and
  // NaN times give an empty label.
  const struct {
    double time;
    const char* label;
  } kCases[] = {
      {now - 86400, "Today"},
      {now - 86400.5, "Today"},  // age counts whole seconds
      {now - 86401, "Yesterday"},
      {now - 172800, "Yesterday"},
      {now - 172801, "This week"},
      {now - 604800, "This week"},
      {now - 604801, "Last week"},
      {now - 1209600, "Last week"},
      {now - 1209601, "This month"},  // 16 August
      {utcSeconds(2024, 7, 31, 13), "This month"},
      {utcSeconds(2024, 7, 31, 12), "Last month"},
      {utcSeconds(2024, 7, 1), "Last month"},
      {utcSeconds(2024, 6, 30, 12), "30 June, 2024"},
      {utcSeconds(2024, 3, 5, 9), "05 March, 2024"},
      {0, ""},
      {-5, ""},
      {now, ""},
      {now + 100, ""},
      {std::nan(""), ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(relativeDateLabel(c.time), c.label);
  }
}

TEST_F(CalendarTest, DateLabelsFollowTheLocale) {
  test::IcuDefaults german{"de_DE", "UTC"};
  EXPECT_EQ(relativeDateLabel(utcSeconds(2024, 3, 5, 9)), "05 März, 2024");
  // Only the month's name is translated; the word labels stay English under a German locale.
  EXPECT_EQ(relativeDateLabel(clock_->now() - 10), "Today");
}

TEST_F(CalendarTest, InstallIdentifierIsMadeOnceAndKept) {
  std::string first = appInstallIdentifier(settings_).value_or("");
  EXPECT_TRUE(Uuid::parse(first).has_value());
  // Parsing and printing again must give the same text, which holds only if the identifier was
  // stored in the form `toString` writes.
  EXPECT_EQ(first, Uuid::parse(first)->toString());  // upper case
  EXPECT_EQ(appInstallIdentifier(settings_), first);
  EXPECT_EQ(settings_.getString("appIdentifier"), first);

  // A stored string is returned unchecked, so whatever stands under this key remains the
  // identifier.
  settings_.setString("appIdentifier", "not a uuid");
  EXPECT_EQ(appInstallIdentifier(settings_), "not a uuid");
}

// A random source that fails (or gives too few bytes) yields no identifier and stores none, so
// an empty identifier never names the installation; the next call with a working source does.
TEST_F(CalendarTest, InstallIdentifierIsNeverMadeFromAFailedRandomSource) {
  const RandomBytesSource kFailing[] = {
      [](std::size_t) -> std::expected<platform::Bytes, platform::CryptoError> {
        return std::unexpected(platform::CryptoError::randomUnavailable);
      },
      [](std::size_t) -> std::expected<platform::Bytes, platform::CryptoError> {
        // One byte short of the 16 a UUID needs; the source reports success, so the length has to
        // be checked as well.
        return platform::Bytes(15, 0xAB);
      },
  };
  for (const auto& source : kFailing) {
    EXPECT_EQ(appInstallIdentifier(settings_, source), std::nullopt);
    EXPECT_FALSE(settings_.contains("appIdentifier"));
  }
  const auto made = appInstallIdentifier(settings_);
  ASSERT_TRUE(made.has_value());
  EXPECT_TRUE(Uuid::parse(*made).has_value());
  EXPECT_EQ(settings_.getString("appIdentifier"), made);
}

TEST_F(CalendarTest, ConcurrentFirstCallsAgreeOnOneIdentifier) {
  std::string a, b;
  // The fallbacks differ on purpose: if both calls failed, "one" and "two" would not compare
  // equal. Each thread writes its own string, and both are read after the joins.
  std::thread one([&] { a = appInstallIdentifier(settings_).value_or("one"); });
  std::thread two([&] { b = appInstallIdentifier(settings_).value_or("two"); });
  one.join();
  two.join();
  EXPECT_EQ(a, b);
  EXPECT_EQ(settings_.getString("appIdentifier"), a);
}

TEST_F(CalendarTest, InterfaceStyle) {
  EXPECT_EQ(readInterfaceStyle(settings_), InterfaceStyle::Light);
  settings_.setString("AppleInterfaceStyle", "Dark");
  EXPECT_EQ(readInterfaceStyle(settings_), InterfaceStyle::Dark);
  settings_.setString("AppleInterfaceStyle", "Purple");
  // An unknown stored value reads as Light, the same as none. `interfaceStyleFromRaw` instead
  // reports it as absent, and it is case-sensitive: "dark" is not "Dark".
  EXPECT_EQ(readInterfaceStyle(settings_), InterfaceStyle::Light);
  EXPECT_EQ(interfaceStyleFromRaw("Dark"), InterfaceStyle::Dark);
  EXPECT_EQ(interfaceStyleFromRaw("dark"), std::nullopt);
  EXPECT_EQ(rawValue(InterfaceStyle::Light), "Light");
}

}  // namespace
}  // namespace quillfern
