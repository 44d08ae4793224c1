/*
 * Exercises saving, listing and pruning of conversations against a real store in a temporary
 * directory, with a hand-driven clock so that ages are exact. A save goes through the manager to
 * the store, prunes what lies beyond the seven-day window and posts a purge notification, which
 * the recorder turns into strings for the tests to compare. The tests cover the order and
 * replacement of rows, the exact boundary of the window, and a store that cannot be written.
 */
#include <gtest/gtest.h>

#include "runtime/DiagnosticLog.h"
#include "search/ConversationHistoryManager.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {
namespace conversation_history_manager_test {

// The half second matters: it lets the boundary test tell a cut-off in whole seconds from one that
// keeps the fraction.
constexpr double kNow = 1'700'000'000.5;
constexpr double kWeek = 604'800;

class PurgeRecorder : public QuillfernObserver {
 public:
  void handleEvent(const std::string& name, const std::any& payload) override {
    // The pointer form of any_cast gives null on a different type instead of throwing, so a wrong
    // payload shows up as a mismatch in posts.
    const auto* ids = std::any_cast<std::vector<std::string>>(&payload);
    posts.push_back(name + (ids && ids->empty() ? ":empty list" : ":other payload"));
  }
  std::vector<std::string> posts;
};

Conversation conversation(double mtime, std::string question) {
  Conversation c;
  c.id = Uuid::random();
  c.ctime = mtime - 10;
  c.mtime = mtime;
  SingleQuery q;
  q.id = Uuid::random();
  q.query = std::move(question);
  c.queries.push_back(q);
  return c;
}

class ConversationHistoryManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = SqlStore::open(dir_ / "quillfern.db").value();
    hub_.addObserver(recorder_, ConversationHistoryManager::kPurgeEvent);
  }

  std::vector<std::string> listed(const ConversationHistoryManager& manager) {
    std::vector<std::string> out;
    for (const auto& h : manager.listConversations()) out.push_back(h.lastQuery);
    return out;
  }

  test::TempDir dir_;
  std::shared_ptr<SqlStore> store_;
  QuillfernNotificationCenter hub_;
  std::shared_ptr<PurgeRecorder> recorder_ = std::make_shared<PurgeRecorder>();
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(kNow);
};

TEST_F(ConversationHistoryManagerTest, SavedListedNewestFirstAndPurgedAfterSevenDays) {
  ConversationHistoryManager manager(store_, &hub_, clock_);
  EXPECT_EQ(manager.cutOffDays(), 7);
  // Three days old and saved before the one-day-old row, so insertion order alone could not give
  // the expected listing.
  auto first = conversation(kNow - 3 * 86'400, "first");
  const auto second = conversation(kNow - 86'400, "second");
  EXPECT_TRUE(manager.saveConversation(first));
  EXPECT_TRUE(manager.saveConversation(second));
  EXPECT_EQ(listed(manager), (std::vector<std::string>{"second", "first"}));
  EXPECT_EQ(manager.loadConversation(first.id)->queries.at(0).query, "first");

  // Saving again replaces the row; the newer time moves it to the top.
  first.mtime = kNow;
  first.queries[0].query = "first, again";
  EXPECT_TRUE(manager.saveConversation(first));
  EXPECT_EQ(listed(manager), (std::vector<std::string>{"first, again", "second"}));

  // Eight days on, the next save prunes both; each save announced the purge.
  clock_->advance(8 * 86'400);
  // The cut-off is now kNow + 8 days - 7 days, one day after kNow. The first conversation, moved
  // to kNow, misses it by a day and the second by two.
  EXPECT_TRUE(manager.saveConversation(conversation(clock_->now(), "third")));
  EXPECT_EQ(listed(manager), (std::vector<std::string>{"third"}));
  // Four entries for four saves: first, second, first again and third. The earlier three had
  // nothing to prune and still posted.
  EXPECT_EQ(recorder_->posts,
            std::vector<std::string>(4, "purge_realtime_conversation_storage:empty list"));
}

TEST_F(ConversationHistoryManagerTest, TheCutOffIsInWholeSecondsAndKeepsItsOwnSecond) {
  ConversationHistoryManager manager(store_, &hub_, clock_);
  // Here 1'700'000'000.5 - 604'800 gives 1'699'395'200.5, cut to 1'699'395'200. With the fraction
  // kept, the click stamped exactly at the cut-off would count as half a second too old and be
  // lost.
  const double cutoff = 1'700'000'000 - kWeek;  // now - 7 days, cut toward zero
  SearchResult atCutoff, before;
  atCutoff.title = "kept";
  atCutoff.deeplink = "https://x/kept";
  atCutoff.modified = cutoff;
  before.title = "gone";
  before.deeplink = "https://x/gone";
  before.modified = cutoff - 1;
  // The clicks go straight into the store; the conversation save below is what prunes them, by the
  // same cut-off.
  ASSERT_TRUE(store_->addRecentClick(atCutoff));
  ASSERT_TRUE(store_->addRecentClick(before));

  // A conversation already older than the window is written, then pruned, and still "saved".
  EXPECT_TRUE(manager.saveConversation(conversation(cutoff - 5, "old")));
  EXPECT_TRUE(manager.listConversations().empty());
  std::vector<std::string> clicks;
  for (const auto& r : store_->loadRecentClicks(0, 0)) clicks.push_back(r.deeplink);
  EXPECT_EQ(clicks, std::vector<std::string>{"https://x/kept"});
}

TEST_F(ConversationHistoryManagerTest, AFailedWriteIsLoggedAndStillPrunesAndAnnounces) {
  std::vector<std::string> lines;
  // Declared after lines, which it writes to by reference, so it is destroyed first.
  ScopedDiagnosticSink sink([&](std::string_view line) { lines.emplace_back(line); });
  ConversationHistoryManager manager(SqlStore::disconnected(), &hub_, clock_);
  EXPECT_FALSE(manager.saveConversation(conversation(kNow, "lost")));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Error inserting conversation ")) << lines[0];
  EXPECT_NE(lines[0].find("lost"), std::string::npos) << lines[0];
  EXPECT_EQ(recorder_->posts.size(), 1u);
  EXPECT_TRUE(manager.listConversations().empty());
}

}  // namespace conversation_history_manager_test
}  // namespace
}  // namespace quillfern
