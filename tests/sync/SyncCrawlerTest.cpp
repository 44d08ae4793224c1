// The due rule on a real settings file with a manual clock.
#include <gtest/gtest.h>

#include "runtime/Clock.h"
#include "sync/SyncCrawler.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

// Checks when a crawl of one kind for one account falls due, by moving a manual clock around
// stamps, settings and hold-offs. A stamp starts the interval, the kind's setting or its default
// gives the length, and a hold-off delays the kind on top of that. The crawler sees settings
// changed after it was built, which the case table relies on, since one crawler serves all its
// cases.
constexpr const char* kAccount = "5D3C37B8-2A57-4C4B-9C0D-6A1F0C2E9B11";

TEST(SyncCrawler, AKindIsDueWhenWholeSecondsExceedItsFrequency) {
  test::TempDir dir;
  UserData settings(dir / "settings.json");
  auto clock = std::make_shared<ManualClock>(0);
  SyncCrawler crawler(settings, clock);

  const struct {
    const char* name;
    std::string_view kind;
    std::optional<std::int64_t> setting;
    double now;  // the stamp is at 1000.0
    bool due;
  } kCases[] = {
      {"default 1800, 1800.5 elapsed", "doc", std::nullopt, 2800.5, false},
      {"default 1800, 1801.0 elapsed", "doc", std::nullopt, 2801.0, true},
      {"1800.9 counts as 1800", "mail", std::nullopt, 2800.9, false},
      {"frequency 0 is the default", "doc", 0, 2801.0, true},
      {"frequency 0 is the default, not yet", "doc", 0, 2800.0, false},
      {"message default 300", "message", std::nullopt, 1301.0, true},
      {"calendar default 300", "calendar", std::nullopt, 1300.0, false},
      {"a set frequency", "doc", 60, 1061.0, true},
      {"a set frequency, not yet", "doc", 60, 1060.99, false},
      {"an unknown kind", "photos", std::nullopt, 1e9, false},
  };
  const std::pair<std::string_view, std::string_view> kSettings[] = {
      {"doc", "docCrawlFrequency"},
      {"mail", "mailCrawlFrequency"},
      {"message", "messageCrawlFrequency"},
      {"calendar", "calendarCrawlFrequency"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Touches just the key of the case's own kind; an unknown kind matches no key and leaves the
    // settings as they are. Removing a key that was never set must also succeed, as the first case
    // does it on a fresh file.
    for (const auto& [kind, key] : kSettings) {
      if (kind != c.kind) continue;
      if (c.setting)
        ASSERT_TRUE(settings.setInt(key, *c.setting));
      else
        ASSERT_TRUE(settings.remove(key));
    }
    // Rewinds the clock before stamping, since the previous case left it later. With now at 2800.5
    // the elapsed 1800.5 is cut to 1800, which does not exceed 1800, so the kind is not due.
    clock->set(1000.0);
    crawler.stamp(c.kind, kAccount);
    clock->set(c.now);
    EXPECT_EQ(crawler.isCrawlDue(c.kind, kAccount), c.due);
  }
}

TEST(SyncCrawler, AnAccountWithoutAStampIsDueForEveryKind) {
  test::TempDir dir;
  SyncCrawler crawler(UserData(dir / "settings.json"), std::make_shared<ManualClock>(5000));
  for (auto kind : {"doc", "mail", "message", "calendar"})
    EXPECT_TRUE(crawler.isCrawlDue(kind, kAccount)) << kind;
  // At clock 5000 this stamp is 1000 seconds old, short of the default 1800.
  crawler.doc[kAccount] = 4000;  // providers may stamp the maps directly
  EXPECT_FALSE(crawler.isCrawlDue("doc", kAccount));
  EXPECT_TRUE(crawler.isCrawlDue("doc", "another account"));
}

TEST(SyncCrawler, AThrottledKindWaitsAsAskedOrBacksOffUpToItsFrequency) {
  test::TempDir dir;
  UserData settings(dir / "settings.json");
  ASSERT_TRUE(settings.setInt("messageCrawlFrequency", 300));
  auto clock = std::make_shared<ManualClock>(10'000);
  SyncCrawler crawler(settings, clock);
  // Never stamped, so due but for the hold-off.
  const auto heldFor = [&] { return crawler.heldOffUntil("message", kAccount) - clock->now(); };

  crawler.holdOff("message", kAccount, std::chrono::seconds(120));
  EXPECT_DOUBLE_EQ(heldFor(), 120);
  clock->advance(119);
  EXPECT_FALSE(crawler.isCrawlDue("message", kAccount));
  // The hold ends exactly at its limit: 119 of 120 seconds still blocks, 120 does not.
  clock->advance(1);
  EXPECT_TRUE(crawler.isCrawlDue("message", kAccount));

  // Without Retry-After: 30, 60, 120, 240, then the kind's frequency.
  for (double expected : {30.0, 60.0, 120.0, 240.0, 300.0, 300.0}) {
    // The asked wait of 120 above does not count towards the streak, so doubling starts at 30. The
    // fifth step would be 480 and is cut to the 300 set above. Letting a hold run out does not end
    // the streak.
    crawler.holdOff("message", kAccount, std::nullopt);
    EXPECT_DOUBLE_EQ(heldFor(), expected);
    clock->advance(expected);
  }
  // A pass that went through ends the streak.
  crawler.stamp("message", kAccount);
  crawler.holdOff("message", kAccount, std::nullopt);
  EXPECT_DOUBLE_EQ(heldFor(), 30);
  // Other kinds and accounts are not held.
  EXPECT_EQ(crawler.heldOffUntil("doc", kAccount), 0);
  // Zero means that no hold is recorded.
  EXPECT_EQ(crawler.heldOffUntil("message", "other"), 0);
}

}  // namespace
}  // namespace quillfern
