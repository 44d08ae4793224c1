// The first start after an upgrade over a real store of an earlier build's layout: the
// keyword tables are built again on a thread of their own while the starting thread goes on,
// an alert row tells of it, a search meanwhile finds what it finds after, and a rebuild that
// fails waits a day before the next try.
#include "app/KeywordIndexUpgrade.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "storage/SqlStore.h"
#include "sync/AlertManager.h"
#include "tests/fixtures/EarlierKeywordLayout.h"
#include "tests/fixtures/FileSizeCap.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {
namespace keyword_index_upgrade_test {

using Words = std::vector<std::string>;

class KeywordIndexUpgradeTest : public ::testing::Test {
 protected:
  // A store of the earlier layout, with documents of long names so that no table's rebuild
  // fits in the few pages a capped file allows.
  void SetUp() override {
    auto store = *SqlStore::open(file());
    ASSERT_TRUE(test::writeDocumentsOfLongNames(
        *store, "A", {{"budget", "report"}, {"quarterly", "budget"}, {"travel", "expenses"}}));
    ASSERT_TRUE(test::layOutAsAnEarlierBuild(*store));
    store.reset();
    store_ = *SqlStore::open(file(), SqlStore::EarlierLayout::LeftForLater);
    ASSERT_FALSE(store_->tablesOfEarlierLayout().empty());
  }

  std::filesystem::path file() const { return dir_ / "quillfern.db"; }

  KeywordIndexUpgrade::Options options() {
    KeywordIndexUpgrade::Options o;
    o.settings = settings_;
    o.hub = &hub_;
    o.clock = clock_;
    return o;
  }

  // What a misspelt question finds: documents and their pieces.
  Words search() {
    const Words words{"budgat"};
    Words out, ids, accounts;
    for (const auto& r : store_->matchDocumentKeywords(words)) {
      out.push_back(r.id + " " + std::to_string(r.matches));
      ids.push_back(r.id);
      accounts.push_back(r.account);
    }
    DocumentSet seen;
    DocumentHits hits;
    store_->matchChunkKeywordsInBatches(accounts, ids, words, 100, seen, hits);
    for (const auto& id : ids) {
      for (const auto& piece : hits[DocumentIdentifier{id, "A"}])
        out.push_back("piece " + std::to_string(piece.chunk_id.value_or(0)));
    }
    return out;
  }

  Words alertTexts() {
    Words out;
    const auto table = alerts_->alertObjects();
    if (const auto it = table.find(std::string(KeywordIndexUpgrade::kAlertOrigin));
        it != table.end()) {
      for (const auto& a : it->second) out.push_back(a.alertText);
    }
    return out;
  }

  test::TempDir dir_;
  UserData settings_{dir_ / "settings.json"};
  QuillfernNotificationCenter hub_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<AlertManager> alerts_ =
      AlertManager::create({&hub_, clock_, nullptr, [](Task task) { task(); }});
  std::shared_ptr<SqlStore> store_;
};

TEST_F(KeywordIndexUpgradeTest, BuildsTheTablesAgainBehindTheStartWithAnAlertWhileSearchesGoOn) {
  const auto before = search();
  ASSERT_FALSE(before.empty());

  // The first table's transaction waits until this thread has looked.
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false, looked = false;
  auto o = options();
  o.beforeEachCommit = [&](std::string_view) {
    std::unique_lock lock(mutex);
    if (looked) return;
    inside = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return looked; });
  };
  KeywordIndexUpgrade upgrade(store_, std::move(o));
  ASSERT_TRUE(upgrade.started());
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return inside; }));
  }
  // The constructor has returned while the rebuild is under way: this thread is free.
  EXPECT_EQ(alertTexts(), Words{std::string(KeywordIndexUpgrade::kAlertText)});
  const auto during = search();
  {
    std::lock_guard lock(mutex);
    looked = true;
  }
  changed.notify_all();
  EXPECT_TRUE(upgrade.wait());
  EXPECT_TRUE(store_->tablesOfEarlierLayout().empty());
  EXPECT_EQ(during, before);
  EXPECT_EQ(search(), before);
  EXPECT_TRUE(alertTexts().empty());
  EXPECT_FALSE(settings_.contains(KeywordIndexUpgrade::kFailedAtKey));

  // Nothing left to build: the next start starts nothing.
  EXPECT_FALSE(KeywordIndexUpgrade(store_, options()).started());
}

TEST_F(KeywordIndexUpgradeTest, ARebuildThatFailedIsTriedAgainADayLaterAtTheEarliest) {
  const auto before = search();
  ASSERT_FALSE(before.empty());
  {
    const test::FileSizeCap cap;
    KeywordIndexUpgrade upgrade(store_, options());
    ASSERT_TRUE(upgrade.started());
    EXPECT_FALSE(upgrade.wait());
  }
  EXPECT_TRUE(alertTexts().empty());
  EXPECT_FALSE(store_->tablesOfEarlierLayout().empty());
  EXPECT_EQ(search(), before);
  EXPECT_EQ(settings_.getDouble(KeywordIndexUpgrade::kFailedAtKey), clock_->now());

  // Later starts of the same day leave the earlier tables as they are.
  clock_->advance(KeywordIndexUpgrade::kRetryInterval - 1);
  EXPECT_FALSE(KeywordIndexUpgrade(store_, options()).started());

  clock_->advance(1);
  KeywordIndexUpgrade retried(store_, options());
  ASSERT_TRUE(retried.started());
  EXPECT_TRUE(retried.wait());
  EXPECT_TRUE(store_->tablesOfEarlierLayout().empty());
  EXPECT_FALSE(settings_.contains(KeywordIndexUpgrade::kFailedAtKey));
  EXPECT_EQ(search(), before);
}

}  // namespace keyword_index_upgrade_test
}  // namespace
}  // namespace quillfern
