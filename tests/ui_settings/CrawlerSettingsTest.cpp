// The Crawling tab, driven as a person would: pickers chosen from their lists, the check box
// and the pause buttons clicked.
#include <QPushButton>
#include <thread>

#include "runtime/DiagnosticLog.h"
#include "tests/fixtures/IcuDefaults.h"
#include "tests/ui_settings/SettingsFixture.h"
#include "ui/settings/CrawlerSettingsView.h"

namespace quillfern {
namespace {

// The first test walks this list and its kShown labels with one index, so a key added or moved
// here needs its label at the same place there.
const char* const kKeys[] = {"docCrawlFrequency",     "mailCrawlFrequency",
                             "messageCrawlFrequency", "calendarCrawlFrequency",
                             "maxFileSize",           "maxCrawlAge"};

class CrawlerSettingsTest : public test::SettingsFixture {
 protected:
  // What a test stores before this call is what the tab starts from. The settle handles whatever
  // building and showing the tab queued, so that later expectations meet a quiet tab.
  std::unique_ptr<CrawlerSettingsView> makeTab() {
    auto tab = std::make_unique<CrawlerSettingsView>(settings_, state_,
                                                     CrawlerSettingsView::Defaults{}, &hub_);
    tab->show();
    settle();
    return tab;
  }

  // Shared with the tab: tests read back from here the pause time that a click in the tab has set.
  // As a fixture member it outlives the tab, which is a local of the test body.
  SettingsWindowState state_;
};

TEST_F(CrawlerSettingsTest, NothingStoredShowsTheDefaultsAndWritesNothing) {
  auto tab = makeTab();
  const char* const kShown[] = {"30 minutes", "30 minutes", "5 minutes",
                                "5 minutes",  "50 MB",      "5 years"};
  for (std::size_t i = 0; i < std::size(kKeys); ++i) {
    SCOPED_TRACE(kKeys[i]);
    EXPECT_EQ(tab->picker(kKeys[i])->currentText().toStdString(), kShown[i]);
  }
  EXPECT_FALSE(tab->imagesBox()->isChecked());
  EXPECT_FALSE(tab->pausedLine()->isVisible());
  EXPECT_TRUE(tab->pauseButton()->isVisible());
  EXPECT_TRUE(tab->pauseButton()->isEnabled());
  // Gives a write still queued by showing the tab time to land, so that a default stored by
  // mistake would be found below.
  settle();
  for (const char* key : kKeys) EXPECT_FALSE(settings_.contains(key)) << key;
  EXPECT_FALSE(settings_.contains("canCrawlImages"));
  EXPECT_TRUE(posts_->posts.empty());

  // A change writes its one key at once.
  pick(tab->picker("mailCrawlFrequency"), "2 hours");
  EXPECT_EQ(settings_.getInt("mailCrawlFrequency"), 7200);
  QTest::mouseClick(tab->imagesBox(), Qt::LeftButton);
  EXPECT_EQ(settings_.getBool("canCrawlImages"), true);
  EXPECT_FALSE(settings_.contains("docCrawlFrequency"));
}

TEST_F(CrawlerSettingsTest, StoredValueThatIsNoChoiceShowsNoEntryAndStays) {
  // 120 seconds would be 2 minutes and an age of 0 months is no limit on offer, so neither picker
  // has an entry to select and both report index -1.
  settings_.setInt("docCrawlFrequency", 120);
  settings_.setInt("maxCrawlAge", 0);
  settings_.setBool("canCrawlImages", true);
  auto tab = makeTab();
  EXPECT_EQ(tab->picker("docCrawlFrequency")->currentIndex(), -1);
  EXPECT_EQ(tab->picker("maxCrawlAge")->currentIndex(), -1);
  EXPECT_TRUE(tab->imagesBox()->isChecked());
  // Showing such a value must not correct it: after the queues are handled, the store still holds
  // 120 and 0.
  settle();
  EXPECT_EQ(settings_.getInt("docCrawlFrequency"), 120);
  EXPECT_EQ(settings_.getInt("maxCrawlAge"), 0);

  pick(tab->picker("docCrawlFrequency"), "10 minutes");
  EXPECT_EQ(settings_.getInt("docCrawlFrequency"), 600);
  // A value written elsewhere shows at once.
  settings_.setInt("maxCrawlAge", 18);
  // The store queues its change notices, so the picker follows only after the main queue has been
  // drained.
  settle();
  EXPECT_EQ(tab->picker("maxCrawlAge")->currentText(), "18 months");
}

TEST_F(CrawlerSettingsTest, ChoiceLabels) {
  // The rows sit around the changes of unit: 900 seconds is still given in minutes and 3600 in
  // hours, 18 months stays in months and 24 becomes years. 10000 months has a text of its own
  // instead of some 833 years.
  const struct {
    std::int64_t value;
    QString (*label)(std::int64_t);
    const char* text;
  } kCases[] = {
      {300, &CrawlerSettingsView::frequencyLabel, "5 minutes"},
      {900, &CrawlerSettingsView::frequencyLabel, "15 minutes"},
      {3600, &CrawlerSettingsView::frequencyLabel, "1 hours"},
      {7200, &CrawlerSettingsView::frequencyLabel, "2 hours"},
      {18000, &CrawlerSettingsView::frequencyLabel, "5 hours"},
      {10, &CrawlerSettingsView::fileSizeLabel, "10 MB"},
      {500, &CrawlerSettingsView::fileSizeLabel, "500 MB"},
      {6, &CrawlerSettingsView::crawlAgeLabel, "6 months"},
      {18, &CrawlerSettingsView::crawlAgeLabel, "18 months"},
      {24, &CrawlerSettingsView::crawlAgeLabel, "2 years"},
      {60, &CrawlerSettingsView::crawlAgeLabel, "5 years"},
      {10000, &CrawlerSettingsView::crawlAgeLabel, "Crawl everything (uses more disk space)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.label(c.value).toStdString(), c.text);
  }
}

TEST_F(CrawlerSettingsTest, PauseTwiceMovesTheTimeAndResumeKeepsIt) {
  // The paused line is written in the user's zone, so the zone is fixed first: Paris is an hour
  // ahead of UTC in January, which makes 09:15:59 UTC 10:15:59.
  test::IcuDefaults pinned("en_US", "Europe/Paris");
  auto tab = makeTab();
  const double first = test::utcSeconds(2024, 1, 15, 9, 15, 59);  // 10:15:59 in Paris
  // The click stamps the pause from this clock, so it has to be set beforehand.
  clock_->set(first);
  QTest::mouseClick(tab->pauseButton(), Qt::LeftButton);
  settle();
  EXPECT_EQ(settings_.getBool("crawlingPaused"), true);
  EXPECT_EQ(settings_.getDouble("crawlPauseTime"), first);
  EXPECT_TRUE(tab->pausedLine()->isVisible());
  EXPECT_EQ(tab->pausedLine()->text(), "Crawling paused at 2024-01-15 10:15");  // seconds cut
  EXPECT_EQ(state_.pauseTimeString(), "2024-01-15 10:15");

  // Pressed again while paused: the pause starts again from now.
  clock_->set(first + 3600.5);
  // The clock now stands at 11:15:59.5 in Paris. The stored time keeps the half second, which a
  // double holds exactly, while the text is cut to 11:15.
  QTest::mouseClick(tab->pauseButton(), Qt::LeftButton);
  settle();
  EXPECT_EQ(settings_.getDouble("crawlPauseTime"), first + 3600.5);
  EXPECT_EQ(tab->pausedLine()->text(), "Crawling paused at 2024-01-15 11:15");
  EXPECT_EQ(posts_->posts,
            (std::vector<std::string>{"pause_crawling:true", "pause_crawling:true"}));

  QTest::mouseClick(tab->resumeButton(), Qt::LeftButton);
  settle();
  EXPECT_EQ(settings_.getBool("crawlingPaused"), false);
  // Resuming clears the flag alone; the time of the last pause stays in the store and in the
  // state, and only the line showing it is hidden.
  EXPECT_EQ(settings_.getDouble("crawlPauseTime"), first + 3600.5);
  EXPECT_EQ(state_.pauseTimeString(), "2024-01-15 11:15");
  EXPECT_FALSE(tab->pausedLine()->isVisible());
  EXPECT_FALSE(tab->resumeButton()->isVisible());
  EXPECT_EQ(posts_->posts.back(), "pause_crawling:false");
  EXPECT_EQ(posts_->posts.size(), 3u);
}

TEST_F(CrawlerSettingsTest, PauseLiftedByTheCrawlerOnItsThreadDisappearsAtOnce) {
  auto tab = makeTab();
  QTest::mouseClick(tab->pauseButton(), Qt::LeftButton);
  settle();
  ASSERT_TRUE(tab->resumeButton()->isVisible());
  // Writes through a copy of settings_ on another thread. The tab was built from settings_ and
  // must still notice, so copies have to reach the same store and the notice has to cross to the
  // main thread.
  std::thread crawler(
      [settings = settings_]() mutable { settings.setBool("crawlingPaused", false); });
  // Once joined, the write is done, and the wait below is for the delivery of its notice alone.
  crawler.join();
  ASSERT_TRUE(drainMainQueueUntil([&] { return !tab->resumeButton()->isVisible(); }));
  EXPECT_FALSE(tab->pausedLine()->isVisible());
}

TEST_F(CrawlerSettingsTest, RaisingTheAgeLimitComposesADiagnosticLine) {
  // Declared before the sink, and the sink before the tab: destruction runs in reverse, so the
  // vector is still there for as long as the sink may write to it.
  std::vector<std::string> lines;
  ScopedDiagnosticSink sink([&](std::string_view line) { lines.emplace_back(line); });
  auto tab = makeTab();
  pick(tab->picker("maxCrawlAge"), "2 years");  // 60 to 24: lowered
  EXPECT_EQ(settings_.getInt("maxCrawlAge"), 24);
  EXPECT_TRUE(lines.empty());
  pick(tab->picker("maxCrawlAge"), "Crawl everything (uses more disk space)");
  EXPECT_EQ(settings_.getInt("maxCrawlAge"), 10000);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"maxCrawlAge changed. Old value 24, new Value 10000"}));
  // Written elsewhere while the tab is shown: the same rule.
  settings_.setInt("maxCrawlAge", 6);
  // Settled between the two writes so that the tab sees 10000 to 6, a lowering that adds no line,
  // and then 6 to 12, a raise. Taken together they could pass for 10000 to 12, which is no raise.
  settle();
  settings_.setInt("maxCrawlAge", 12);
  settle();
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines.back(), "maxCrawlAge changed. Old value 6, new Value 12");
}

}  // namespace
}  // namespace quillfern
