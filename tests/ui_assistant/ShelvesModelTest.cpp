// The history, recent-items and suggestion shelves on their models: real databases, the
// real suggestions task of the search manager on a small index, ICU pinned to en_US.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/MainQueue.h"
#include "runtime/QuillfernEventReceiver.h"
#include "search/SearchManager.h"
#include "tests/fixtures/IcuDefaults.h"
#include "tests/fixtures/TempDir.h"
#include "tests/search/QuestionFixture.h"
#include "tests/ui_assistant/AssistantFakes.h"
#include "ui/assistant/AssistantModel.h"
#include "ui/assistant/RelativeTimeText.h"

namespace quillfern {
namespace {

// The fixed present, in seconds, from which the manual clocks start and stored times are counted
// back, so that ages read the same in every run.
constexpr double kNow = 1'700'000'000.0;

// The table sets each limit beside a value just under it. 3599.9 must not round up to an hour,
// 7199 still counts one whole hour, and 604800, which is 7 * 86400, is the first age told in
// weeks. The negative age is a time after now and reads like a fresh one.
TEST(RelativeTimeText, WholeHoursDaysAndWeeksAfterTheFirstHour) {
  test::IcuDefaults pinned("en_US", "UTC");
  const struct {
    double age;
    const char* text;
  } kCases[] = {
      {-5000, "Just now"},      {0, "Just now"},         {3599, "Just now"},
      {3599.9, "Just now"},     {3600, "1 hour ago"},    {7199, "1 hour ago"},
      {7200, "2 hours ago"},    {86399, "23 hours ago"}, {86400, "1 day ago"},
      {172800, "2 days ago"},   {604799, "6 days ago"},  {604800, "1 week ago"},
      {1209600, "2 weeks ago"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.age);
    // The function takes a time and not an age, so the age is taken off kNow; -5000 becomes a
    // moment 5000 seconds ahead.
    EXPECT_EQ(relativeTimeText(kNow - c.age, kNow), c.text);
  }
}

TEST(RelativeTimeText, FollowsTheUsersLocale) {
  // The wording follows ICU's default locale, which is process-wide state; the pin sets it for
  // this scope.
  test::IcuDefaults pinned("de_DE", "Europe/Berlin");
  EXPECT_EQ(relativeTimeText(kNow - 2 * 86400, kNow), "vor 2 Tagen");
}

// Member order matters here: the database lies in dir, and the model is built from store and clock
// and writes to picked, so these come before it and are destroyed after it.
struct HistoryFixture : ::testing::Test {
  test::TempDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kNow);
  std::shared_ptr<SqlStore> store = *SqlStore::open(dir / "main.sqlite");
  std::vector<Uuid> picked;
  HistoryModel model{store, clock, [this](const Uuid& id) { picked.push_back(id); }};

  // Writes a conversation of one question straight to the store, past the model, and returns its
  // random id for comparing rows. It uses EXPECT because the ASSERT macros cannot stand in a
  // function that returns a value.
  Uuid save(const std::string& question, double mtime) {
    Conversation c;
    c.id = Uuid::random();
    c.ctime = c.mtime = mtime;
    SingleQuery q;
    q.id = Uuid::random();
    q.query = question;
    c.queries.push_back(q);
    EXPECT_TRUE(store->upsertConversation(c));
    return c.id;
  }
};

TEST_F(HistoryFixture, ListsTheLastSevenDaysNewestFirstWithTheirAges) {
  test::IcuDefaults pinned("en_US", "UTC");
  // The five are saved out of order, so the order of the rows must come from their times. 604801
  // seconds is one too many and is left out, while exactly 604800 stays: the limit of seven days
  // is inclusive.
  save("a week and a second ago", kNow - 604801);
  const Uuid week = save("exactly a week ago", kNow - 604800);
  const Uuid hour = save("an hour ago", kNow - 3600);
  const Uuid future = save("from a clock ahead", kNow + 500);
  const Uuid day = save("a day ago", kNow - 86400);
  model.loadRecentConversations();
  const auto rows = model.rows();
  ASSERT_EQ(rows.size(), 4u);
  // A time ahead of the clock is neither filtered out nor given a negative age; it sorts first as
  // the newest.
  EXPECT_EQ(rows[0].id, future);
  EXPECT_EQ(rows[0].timeText, "Just now");
  EXPECT_EQ(rows[1].id, hour);
  EXPECT_EQ(rows[1].timeText, "1 hour ago");
  EXPECT_EQ(rows[2].id, day);
  EXPECT_EQ(rows[2].lastQuery, "a day ago");
  EXPECT_EQ(rows[2].timeText, "1 day ago");
  EXPECT_EQ(rows[3].id, week);
  EXPECT_EQ(rows[3].timeText, "1 week ago");
  // The model does not open anything itself: a pick reaches the callback it was built with,
  // carrying the id of the row.
  model.pick(day);
  EXPECT_EQ(picked, std::vector<Uuid>{day});
}

TEST_F(HistoryFixture, NothingStoredListsNothing) {
  model.loadRecentConversations();
  EXPECT_TRUE(model.rows().empty());
  // A model without a store must load to an empty list just as one over an empty database does.
  HistoryModel without(nullptr, clock, {});
  without.loadRecentConversations();
  EXPECT_TRUE(without.rows().empty());
}

struct ChangelogFixture : ::testing::Test {
  test::TempDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kNow);
  std::shared_ptr<SqlStore> store = *SqlStore::open(dir / "main.sqlite");
  // The fetch service reaches this member through the fixture each time it is called, so a test
  // can assign a new RecentItems and the living model reads from it at the next load.
  RecentItems recent{store, clock};
  QuillfernNotificationCenter hub;
  // Each load leaves its type here, in order. An empty list after clear() therefore proves that
  // nothing was fetched, which the rows alone could not show.
  std::vector<RecentDataType> fetches;
  std::vector<bool> told;
  std::unique_ptr<ChangelogModel> model = std::make_unique<ChangelogModel>(
      ChangelogModel::Services{[this](RecentDataType type) {
                                 fetches.push_back(type);
                                 return recent.fetchRecentItems(type);
                               },
                               [this](bool exist) { told.push_back(exist); }, &hub});

  // The main queue is shared by the process, so blocks left from an earlier test would otherwise
  // run in the middle of this one.
  void SetUp() override { drainMainQueue(); }
  void TearDown() override {
    // The model goes before the drain: its blocks still in the queue then run without it, while
    // the hub and the lists its services write to are still alive.
    model.reset();
    drainMainQueue();
  }

  // Adds one entry to the collected list and hands the store the whole list, not just the new
  // entry. The title also serves as identifier and as the end of the link, so titles within a test
  // should differ.
  void addModified(const std::string& title) {
    RecentDataEntry e;
    e.title = title;
    e.deeplink = "https://docs.example/" + title;
    e.tableId = 2;
    e.documentMetadata.identifier = DocumentIdentifier{title, std::string(test::kDriveAccount)};
    e.documentMetadata.timestamp = static_cast<std::uint64_t>(kNow - 600);
    modified.push_back(e);
    ASSERT_TRUE(store->replaceRecentEntries(modified, RecentDataType::modified));
  }
  void addClick(const std::string& title) {
    SearchResult r = test::makeResult(title, "https://mail.example/" + title, kNow - 100);
    r.table_id = 3;
    // A failed ASSERT leaves only this helper; the test that called it goes on.
    ASSERT_TRUE(store->addRecentClick(r));
  }
  std::vector<RecentDataEntry> modified;
};

TEST_F(ChangelogFixture, StartsOnModifiedAndTellsFalseWithNothing) {
  // The tab is chosen from the start, but the heading stays empty until the first load, which
  // appear() brings about.
  EXPECT_EQ(model->currentSelection(), ChangelogModel::ButtonIdentifier::RecentlyModifiedDocs);
  EXPECT_EQ(model->displayText(), "");
  model->appear();
  EXPECT_EQ(model->displayText(), "Recently modified");
  EXPECT_TRUE(model->displayResults().empty());
  EXPECT_EQ(model->resultType(), SingleResultSource::recentlyModified);
  // Exactly one report for one load; an empty shelf says false rather than staying silent.
  EXPECT_EQ(told, std::vector<bool>{false});
}

// What the host is told depends on the modified list even while the opened tab is showing. With
// one click and no modified item the opened tab has a row and still reports false; with one
// modified item and no click it has none and reports true.
TEST_F(ChangelogFixture, OnlyModifiedItemsCountOnEitherTab) {
  const struct {
    const char* name;
    bool modifiedItems, openedItems;
    std::size_t openedRows;
    bool told;
  } kCases[] = {
      {"opened only", false, true, 1, false},
      {"modified only", true, false, 0, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case has a database of its own, so the click of the first case cannot appear as a row
    // in the second. The model is kept and follows through the replaced recent member.
    test::TempDir fresh;
    store = *SqlStore::open(fresh / "main.sqlite");
    recent = RecentItems(store, clock);
    modified.clear();
    if (c.modifiedItems) addModified("Spring budget");
    if (c.openedItems) addClick("Offsite agenda");
    model->select(ChangelogModel::ButtonIdentifier::RecentlyOpened);
    EXPECT_EQ(model->displayText(), "Recently opened");
    EXPECT_EQ(model->resultType(), SingleResultSource::recentlyClicked);
    EXPECT_EQ(model->displayResults().size(), c.openedRows);
    // Guards the back() calls below, which need at least one report.
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), c.told);
    // Going back to the modified tab also readies the next case: selecting the tab that is already
    // active loads nothing, so its first select must be a real change.
    model->select(ChangelogModel::ButtonIdentifier::RecentlyModifiedDocs);
    EXPECT_EQ(model->displayResults().size(), c.modifiedItems ? 1u : 0u);
    EXPECT_EQ(told.back(), c.told);
  }
}

TEST_F(ChangelogFixture, TheActiveTabPressedLoadsNothing) {
  model->appear();
  fetches.clear();
  model->select(ChangelogModel::ButtonIdentifier::RecentlyModifiedDocs);
  EXPECT_TRUE(fetches.empty());
  model->onVisibilityChanged(false);  // closing loads nothing either
  EXPECT_TRUE(fetches.empty());
  model->onVisibilityChanged(true);
  // One fetch is enough on this tab, as the modified list itself answers whether items exist; the
  // opened tab needs a second one.
  EXPECT_EQ(fetches.size(), 1u);
  EXPECT_EQ(ChangelogModel::buttonFromRaw(1), ChangelogModel::ButtonIdentifier::RecentlyOpened);
  EXPECT_EQ(ChangelogModel::buttonFromRaw(2),
            ChangelogModel::ButtonIdentifier::RecentlyModifiedDocs);
  // A raw value outside the two known ones gives no button instead of falling back to a tab.
  EXPECT_EQ(ChangelogModel::buttonFromRaw(3), std::nullopt);
}

TEST_F(ChangelogFixture, APurgeFromAnotherThreadReloadsOnTheMainQueue) {
  model->select(ChangelogModel::ButtonIdentifier::RecentlyOpened);
  // Added after the tab has loaded its empty list, so the single row checked at the end can only
  // come from the reload.
  addClick("Offsite agenda");
  fetches.clear();
  std::thread poster([this] { hub.post(ChangelogModel::kPurgeEvent, std::vector<std::string>{}); });
  // Joined before fetches is read, so the check below sees all that the posting thread did and
  // does not race with it.
  poster.join();
  EXPECT_TRUE(fetches.empty());  // nothing ran on the posting thread
  drainMainQueue();
  // The opened list and the modified check of its availability.
  EXPECT_EQ(fetches,
            (std::vector<RecentDataType>{RecentDataType::clicked, RecentDataType::modified}));
  EXPECT_EQ(model->displayResults().size(), 1u);
}

TEST_F(ChangelogFixture, APurgeAfterTheShelfIsGoneIsHarmless) {
  // First order of events: the shelf is gone before the post, so the hub must no longer reach it.
  model.reset();
  hub.post(ChangelogModel::kPurgeEvent, std::vector<std::string>{});
  drainMainQueue();
  EXPECT_TRUE(fetches.empty());
  // Posted while it lived, run after it went.
  model = std::make_unique<ChangelogModel>(
      ChangelogModel::Services{[this](RecentDataType type) {
                                 fetches.push_back(type);
                                 return std::vector<SearchResult>{};
                               },
                               {},
                               &hub});
  // Second order: the post puts the reload in the queue, the model is destroyed, and only then
  // does the drain run the block. It must notice that its model is gone.
  hub.post(ChangelogModel::kPurgeEvent, std::vector<std::string>{});
  model.reset();
  drainMainQueue();
  EXPECT_TRUE(fetches.empty());
}

// The host with the real suggestions task over a small keyword index.
struct SuggestionsFixture : ::testing::Test {
  // Counts what reaches the search side.
  struct Counting final : AssistantSearch {
    std::shared_ptr<AssistantSearch> inner;
    std::atomic<int> suggestCalls{0};
    void search(const SingleQuery& q, const std::optional<Conversation>& c,
                SearchCallbacks cb) override {
      inner->search(q, c, std::move(cb));
    }
    void suggest(const std::string& text,
                 std::function<void(std::vector<SearchResult>)> done) override {
      // Counted before the call is passed on, so a request is seen even when its answer never
      // comes.
      ++suggestCalls;
      inner->suggest(text, std::move(done));
    }
    void recordClick(const SearchResult& r) override { inner->recordClick(r); }
    std::vector<SearchResult> fetchRecentItems(RecentDataType type) override {
      return inner->fetchRecentItems(type);
    }
  };

  void SetUp() override {
    // Skipping returns from SetUp at once, yet TearDown still runs; it copes because resetting the
    // null pointers does nothing.
    if (!test::MakerService::available()) GTEST_SKIP() << "needs the session bus of test.sh";
    drainMainQueue();
    service = std::make_unique<test::MakerService>();
    corpus = std::make_unique<test::Corpus>(dir / "quillfern.db");
    models = std::make_shared<test::ScriptedModels>(corpus->indexer);
    models->embedding = false;
    // Ten documents hold the word budget and the garden one does not, so a count of ten also shows
    // that unrelated documents stay out.
    for (int i = 1; i <= 10; ++i)
      corpus->add({"D" + std::to_string(i),
                   "Budget note " + std::to_string(i),
                   {"the budget for team " + std::to_string(i) + " in spring"}});
    corpus->add({"G", "Garden", {"garden planting guide for tomatoes"}});
    SearchManager::Config config;
    config.summary.userManager = service->userManager.get();
    config.summary.session = service->session;
    config.summary.trackEvent = [](std::string_view, std::string_view) {};
    config.contentKey = ContentKey::none();
    config.canWriteAnswers = [] { return false; };
    config.clock = clock;
    manager = std::make_shared<SearchManager>(corpus->store, models, config);
    counting = std::make_shared<Counting>();
    counting->inner = makeSearchManagerBackend(manager, nullptr);
    model = std::make_unique<AssistantModel>(
        AssistantModel::Services{counting, nullptr, {}, clock, {}, {}, {}, &hub});
  }
  void TearDown() override {
    // The model is released first, so answers still queued find it gone when the drain runs them.
    model.reset();
    manager.reset();
    drainMainQueue();
  }

  // Stands in for a person who types and then waits: the manual clock jumps by the debounce time
  // and the due text is delivered by hand, without real waiting. Delivery must report true even
  // for an empty text.
  void typeAndPause(const std::string& text) {
    model->setInputQuery(text);
    clock->advance(AssistantModel::kDebounceSeconds);
    ASSERT_TRUE(model->deliverDueText());
  }

  test::TempDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kNow);
  QuillfernNotificationCenter hub;
  std::unique_ptr<test::MakerService> service;
  std::unique_ptr<test::Corpus> corpus;
  std::shared_ptr<test::ScriptedModels> models;
  std::shared_ptr<SearchManager> manager;
  std::shared_ptr<Counting> counting;
  std::unique_ptr<AssistantModel> model;
};

TEST_F(SuggestionsFixture, TenResultsShowFourAndTheHostGetsTenAClearedFieldAsksNothing) {
  typeAndPause("budget");
  EXPECT_TRUE(model->searchSuggestionsWIP());
  // The real task answers from a thread of its own, so the test pumps the queue until the answer
  // has arrived; a single drain could come too early.
  ASSERT_TRUE(drainMainQueueUntil([&] { return model->isSearchSuggestionsAvailable(); }));
  EXPECT_FALSE(model->searchSuggestionsWIP());
  EXPECT_EQ(model->searchSuggestionList().size(), 10u);
  ASSERT_NE(model->suggestions(), nullptr);
  EXPECT_EQ(model->suggestions()->searchResults().size(), 10u);
  EXPECT_EQ(model->suggestions()->shownResults().size(), 4u);
  // 260 is the 60 left when nothing is shown, as checked below for the cleared field, plus 200 for
  // the suggestions.
  EXPECT_EQ(model->assistantShelfHeight(), 260);
  EXPECT_EQ(counting->suggestCalls, 1);

  typeAndPause("");
  EXPECT_FALSE(model->isSearchSuggestionsAvailable());  // at once, before any answer
  EXPECT_TRUE(model->searchSuggestionList().empty());
  EXPECT_EQ(model->assistantShelfHeight(), 60);
  EXPECT_EQ(counting->suggestCalls, 1);
  EXPECT_EQ(model->suggestions()->searchResults().size(), 10u);  // kept, hidden
}

struct FakeSuggestionsFixture : ::testing::Test {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kNow);
  // The fake keeps each request together with its callback, as suggestions[i].second, so a test
  // decides when an answer comes and on which thread.
  std::shared_ptr<test::FakeSearch> search = std::make_shared<test::FakeSearch>();
  QuillfernNotificationCenter hub;
  AssistantModel model{{search, nullptr, {}, clock, {}, {}, {}, &hub}};

  void SetUp() override { drainMainQueue(); }
  void TearDown() override { drainMainQueue(); }
  void typeAndPause(const std::string& text) {
    model.setInputQuery(text);
    clock->advance(AssistantModel::kDebounceSeconds);
    ASSERT_TRUE(model.deliverDueText());
  }
  static std::vector<SearchResult> results(int n) {
    std::vector<SearchResult> out;
    for (int i = 0; i < n; ++i)
      out.push_back(test::makeResult("Plan " + std::to_string(i), "https://plan.example/"));
    return out;
  }
};

TEST_F(FakeSuggestionsFixture, AnAnswerAfterTheFieldWasClearedIsIgnored) {
  typeAndPause("plan");
  typeAndPause("");
  // One request, not two: clearing the field asked nothing, and the callback called next belongs
  // to the text typed before.
  ASSERT_EQ(search->suggestions.size(), 1u);
  search->suggestions[0].second(results(3));
  drainMainQueue();
  EXPECT_FALSE(model.isSearchSuggestionsAvailable());
  EXPECT_TRUE(model.suggestions()->searchResults().empty());
}

TEST_F(FakeSuggestionsFixture, AnEmptyAnswerReportsFalseAndKeepsTheOldRows) {
  typeAndPause("plan");
  search->suggestions[0].second(results(2));
  drainMainQueue();
  EXPECT_TRUE(model.isSearchSuggestionsAvailable());
  typeAndPause("plan zz");
  // From the suggestions task's thread, as the real one answers.
  std::thread answer([&] { search->suggestions[1].second({}); });
  // The thread has to finish before the drain, so that the answer it queued is there to be run.
  answer.join();
  drainMainQueue();
  EXPECT_FALSE(model.isSearchSuggestionsAvailable());
  EXPECT_TRUE(model.searchSuggestionList().empty());
  // The host's list and the shelf's rows part here: the first is emptied by the empty answer, the
  // second keeps the two rows of the answer before.
  EXPECT_EQ(model.suggestions()->searchResults().size(), 2u);
}

TEST_F(FakeSuggestionsFixture, AnAnswerForAShelfThatWentIsDropped) {
  typeAndPause("plan");
  std::vector<std::string> queue{"file:///tmp/a.txt"};
  // A conversation over attached files removes the shelf while the answer is under way.
  AssistantModel::Services services{search, nullptr, {}, clock, {}};
  services.hub = &hub;
  // Hands the files over once and leaves the queue empty, so a second call gets none.
  services.popSubmittedFiles = [&] { return std::exchange(queue, {}); };
  AssistantModel other(std::move(services));
  other.setInputQuery("plan");
  clock->advance(AssistantModel::kDebounceSeconds);
  other.deliverDueText();
  other.submitRealtimeQuery();
  EXPECT_EQ(other.suggestions(), nullptr);
  // The last request is the one of other; the first belongs to the fixture's own model, which
  // shares this fake.
  search->suggestions.back().second(results(2));
  drainMainQueue();
  EXPECT_FALSE(other.isSearchSuggestionsAvailable());
}

}  // namespace
}  // namespace quillfern
