/*
 * Checks the lists of recently clicked and recently modified items that RecentItems builds from
 * the main store. Clicks are recorded under a clock set by hand and read back newest first, while
 * stored entries are written directly and come back as search results with an icon and a time. The
 * fixture starts with a RecentItems that has no store, so a test must assign one with the opened
 * store before using it. A last test covers the mapping from source table to icon on its own.
 */
#include <gtest/gtest.h>

#include "runtime/TaskQueue.h"
#include "search/RecentItems.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

class RecentItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = SqlStore::open(dir_ / "main.db");
    ASSERT_TRUE(opened.has_value());
    store_ = *opened;
  }

  // Header, excerpt and match quality are filled in on purpose: the click test later expects them
  // to come back empty, which shows that they are not kept.
  SearchResult result(std::string title, std::string link, std::int32_t table) {
    SearchResult r;
    r.id = Uuid::random();
    r.title = std::move(title);
    r.deeplink = std::move(link);
    r.table_id = table;
    r.header = "header";
    r.excerpt = "excerpt";
    r.matchQuality = 0.5f;
    return r;
  }

  // The wait makes sure the click is recorded before the clock moves on, since the work goes
  // through the global pool. Without it a later click could overtake this one.
  void clickAt(double time, const SearchResult& r) {
    clock_->set(time);
    items_.recordClick(r);
    globalTaskPool().waitIdle();
  }

  test::TempDir dir_;
  std::shared_ptr<SqlStore> store_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(1'700'000'000.0);
  // Declared after clock_ because its initializer uses it, and members are initialized in the
  // order of declaration.
  RecentItems items_{nullptr, clock_};
};

TEST_F(RecentItemsTest, ClicksOfTheLastThirtyDaysOnePerLinkNewestFirst) {
  items_ = RecentItems(store_, clock_);
  const double now = 1'800'000'000;
  // Ten seconds outside the window, so this click must be missing from the list, leaving two links
  // out of four clicks.
  clickAt(now - RecentItems::kClickWindowSeconds - 10, result("old", "https://old.example", 2));
  clickAt(now - 500, result("Report", "file:///home/ann/report.pdf", 1));
  clickAt(now - 400, result("Mail", "https://mail.example/m/1", 3));
  // The same document opened again: one row, at the later time.
  clickAt(now - 300, result("Report", "file:///home/ann/report.pdf", 1));
  clock_->set(now);

  const auto clicks = items_.fetchRecentItems(RecentDataType::clicked);
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0].title, "Report");
  EXPECT_EQ(clicks[0].modified, now - 300);
  EXPECT_EQ(clicks[0].displayIcon, SearchResultDisplayIcon::system("folder.fill"));
  EXPECT_EQ(clicks[0].header, "");
  EXPECT_EQ(clicks[0].excerpt, "");
  EXPECT_FALSE(clicks[0].matchQuality.has_value());
  EXPECT_EQ(clicks[1].title, "Mail");
  EXPECT_EQ(clicks[1].displayIcon, SearchResultDisplayIcon::custom("gmail_logo"));
}

TEST_F(RecentItemsTest, StoredEntriesBecomeResultsWithTheirIconsAndTimes) {
  items_ = RecentItems(store_, clock_);
  RecentDataEntry dated;
  dated.title = "Plan";
  dated.deeplink = "https://drive.example/plan";
  dated.tableId = 2;
  dated.documentMetadata.identifier = DocumentIdentifier{"plan", "acc"};
  dated.documentMetadata.timestamp = 1'650'000'000;
  RecentDataEntry meeting;
  meeting.title = "Stand-up";
  meeting.deeplink = "https://calendar.example/e/1";
  meeting.tableId = 8;
  meeting.documentMetadata.identifier = DocumentIdentifier{"e1", "acc"};
  meeting.documentMetadata.type = DocumentMetadataType::calendar;  // and no time stamp
  // An entry listed without a time carries the time it was listed.
  ScopedClock pinned(clock_);
  // The clock is pinned while the entries are stored and then advanced by 1000 seconds, so a time
  // taken at storing differs from one taken at reading by exactly that amount.
  ASSERT_TRUE(store_->replaceRecentEntries({dated, meeting}, RecentDataType::modified));
  clock_->advance(1000);

  const auto items = items_.fetchRecentItems(RecentDataType::modified);
  ASSERT_EQ(items.size(), 2u);
  // The entries are told apart by title, as their order in the list is not part of what is
  // checked.
  for (const auto& item : items) {
    SCOPED_TRACE(item.title);
    if (item.title == "Plan") {
      EXPECT_EQ(item.modified, 1'650'000'000);
      EXPECT_FALSE(item.isCalendarEntry);
      EXPECT_EQ(item.displayIcon, SearchResultDisplayIcon::custom("google_drive_logo"));
    } else {
      EXPECT_EQ(item.title, "Stand-up");
      EXPECT_EQ(item.modified, clock_->nowSeconds() - 1000);
      EXPECT_TRUE(item.isCalendarEntry);
      EXPECT_EQ(item.displayIcon, SearchResultDisplayIcon::custom("google_calendar_logo"));
    }
    EXPECT_EQ(item.table_id, item.title == "Plan" ? 2 : 8);
  }
  EXPECT_NE(items[0].id, items[1].id);
}

// Tables 1 to 11 have a fixed icon; the numbers on either side, 0 and 12, show that an unknown
// table falls back to the folder.
TEST(RecentItemsIconTest, EachSourceTableHasItsIcon) {
  using Icon = SearchResultDisplayIcon;
  const struct {
    std::int32_t table;
    Icon icon;
  } kCases[] = {
      {1, Icon::system("folder.fill")},  {2, Icon::custom("google_drive_logo")},
      {3, Icon::custom("gmail_logo")},   {4, Icon::custom("dropbox_logo")},
      {5, Icon::custom("slack_logo")},   {6, Icon::custom("onedrive_logo")},
      {7, Icon::custom("outlook_logo")}, {8, Icon::custom("google_calendar_logo")},
      {9, Icon::system("calendar")},     {10, Icon::custom("teams_logo")},
      {11, Icon::custom("box_logo")},    {0, Icon::system("folder.fill")},
      {12, Icon::system("folder.fill")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(RecentItems::iconForTable(c.table), c.icon);
  }
}

}  // namespace
}  // namespace quillfern
