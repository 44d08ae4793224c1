// The first start after an upgrade over a real store of an earlier build: its keyword tables
// laid out otherwise, its schema older (month names capitalised, lookup tables built from them)
// or older still (a main database of build 159, without lookup tables). The store opens as
// the application opens it, leaving the upgrade to a thread of its own while the starting
// thread goes on; an alert row tells of it, a search meanwhile finds what it finds after, and
// an upgrade that fails keeps an alert up and is tried again an hour later.
#include "app/KeywordIndexUpgrade.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "storage/SqlStore.h"
#include "storage/StoreDamage.h"
#include "sync/AlertManager.h"
#include "tests/fixtures/EarlierKeywordLayout.h"
#include "tests/fixtures/Eventually.h"
#include "tests/fixtures/FileSizeCap.h"
#include "tests/fixtures/LegacyMainDatabase.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {
namespace keyword_index_upgrade_test {

using Words = std::vector<std::string>;

// The number that ends a document's long id.
std::string shortId(const std::string& id) { return id.size() > 300 ? id.substr(300) : id; }

// What the store on disk was left by.
enum class Earlier {
  layout,    // this schema, the keyword tables laid out as an earlier build did
  schema3,   // schema 3 (month names capitalised, lookup tables holding them) and that layout
  build159,  // a main database of build 159: schema 0, no lookup tables at all
};

struct EarlierStore {
  const char* name;
  Earlier kind;
};

void PrintTo(const EarlierStore& store, std::ostream* out) { *out << store.name; }

class KeywordIndexUpgradeTest : public ::testing::TestWithParam<EarlierStore> {
 protected:
  // A store left by an earlier build, with documents of long names so that no table's rebuild
  // fits in the few pages a capped file allows, opened as the application opens it.
  void SetUp() override {
    const std::vector<std::vector<std::string>> texts = {
        {"budget", "report", "1", "june", "jun", "2024"},
        {"quarterly", "budget"},
        {"travel", "expenses", "3", "may", "may", "2023"}};
    if (GetParam().kind == Earlier::build159) {
      test::writeLegacyMainDatabase(file(), 159);
      test::addLegacyDocuments(
          file(), "A",
          {"budget report 1 June Jun 2024", "quarterly budget", "travel expenses 3 May May 2023"});
    } else {
      auto store = *SqlStore::open(file());
      ASSERT_TRUE(test::writeDocumentsOfLongNames(*store, "A", texts));
      if (GetParam().kind == Earlier::schema3) {
        for (const char* table : {"DocumentKeywords", "ChunkKeywords"}) {
          ASSERT_TRUE(store->execute("UPDATE " + std::string(table) +
                                     " SET keywords = replace(replace(keywords, ' june jun ', ' "
                                     "June Jun '), ' may may ', ' May May ')"));
        }
        ASSERT_TRUE(store->rebuildKeywordLookup());
        ASSERT_TRUE(store->execute("PRAGMA user_version = 3"));
      }
      ASSERT_TRUE(test::layOutAsAnEarlierBuild(*store));
    }
    auto opened = openReplacingDamaged(file(), nullptr, SqlStore::EarlierLayout::LeftForLater);
    ASSERT_TRUE(opened.has_value());
    store_ = *opened;
    ASSERT_FALSE(store_->tablesOfEarlierLayout().empty());
    // The open left the upgrade to come: the file is as the earlier build left it.
    const bool olderSchema = GetParam().kind != Earlier::layout;
    EXPECT_EQ(store_->awaitsSchemaUpgrade(), olderSchema);
    EXPECT_EQ(store_->tablesOfEarlierLayout().front() == SqlStore::kEarlierSchemaStep, olderSchema);
    if (olderSchema) {
      EXPECT_EQ(store_->queryStrings("SELECT count(*) FROM DocumentKeywords WHERE keywords GLOB "
                                     "'*June*'"),
                Words{"67"});
    }
  }

  std::filesystem::path file() const { return dir_ / "quillfern.db"; }

  KeywordIndexUpgrade::Options options() {
    KeywordIndexUpgrade::Options o;
    o.settings = settings_;
    o.hub = &hub_;
    o.clock = clock_;
    return o;
  }

  // What questions find: documents (a misspelt word, month names and a year, a time filter)
  // and the pieces of those found.
  Words search() {
    const std::vector<Words> questions = {{"budgat"}, {"june"}, {"may", "2023"}, {"jun", "report"}};
    Words out;
    for (const auto& words : questions) {
      Words ids, accounts;
      for (const auto& r : store_->matchDocumentKeywords(words)) {
        std::string keywords;
        for (const auto& k : r.keywords) keywords += " " + k;
        out.push_back(shortId(r.id) + " " + std::to_string(r.matches) + keywords);
        ids.push_back(r.id);
        accounts.push_back(r.account);
      }
      SearchFilters filters;
      filters.begin = 20;
      filters.end = 120;
      for (const auto& r : store_->matchFilteredDocumentKeywords(words, filters))
        out.push_back("filtered " + shortId(r.id) + " " + std::to_string(r.matches));
      DocumentSet seen;
      DocumentHits hits;
      store_->matchChunkKeywordsInBatches(accounts, ids, words, 100, seen, hits);
      for (const auto& id : ids) {
        for (const auto& piece : hits[DocumentIdentifier{id, "A"}])
          out.push_back("piece " + std::to_string(piece.chunk_id.value_or(0)));
      }
    }
    return out;
  }

  // Whether "june" finds the documents of June, as an upgraded store does.
  bool findsJune() { return store_->matchDocumentKeywords(Words{"june"}).size() == 67; }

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

TEST_P(KeywordIndexUpgradeTest, BuildsTheTablesAgainBehindTheStartWithAnAlertWhileSearchesGoOn) {
  const auto before = search();
  ASSERT_FALSE(before.empty());
  EXPECT_TRUE(findsJune());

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
  EXPECT_FALSE(store_->awaitsSchemaUpgrade());
  EXPECT_EQ(store_->queryStrings("PRAGMA user_version"),
            Words{std::to_string(SqlStore::kSchemaVersion)});
  EXPECT_EQ(during, before);
  EXPECT_EQ(search(), before);
  EXPECT_TRUE(alertTexts().empty());
  EXPECT_FALSE(settings_.contains(KeywordIndexUpgrade::kFailedAtKey));

  // Nothing left to build: the next start starts nothing.
  EXPECT_FALSE(KeywordIndexUpgrade(store_, options()).started());
}

TEST_P(KeywordIndexUpgradeTest, ARebuildThatFailedStandsAsAnAlertAndIsTriedAgainWithinAnHour) {
  const auto before = search();
  ASSERT_FALSE(before.empty());
  const Words failed{std::string(KeywordIndexUpgrade::kFailedText)};
  {
    auto upgrade = std::make_unique<KeywordIndexUpgrade>(store_, options());
    ASSERT_TRUE(upgrade->started());
    {
      const test::FileSizeCap cap;
      upgrade->waitForFailures(1);
      ASSERT_TRUE(test::eventually([&] { return clock_->waiters() == 1; }));
    }
    // The disk is full no more, but the next try waits for its hour; the alert stands.
    EXPECT_EQ(upgrade->failures(), 1);
    EXPECT_EQ(alertTexts(), failed);
    EXPECT_FALSE(store_->tablesOfEarlierLayout().empty());
    EXPECT_EQ(search(), before);
    EXPECT_EQ(settings_.getDouble(KeywordIndexUpgrade::kFailedAtKey), clock_->now());
    // Keyword writes wait for the upgrade of an earlier schema; the rows stay as they were.
    if (store_->awaitsSchemaUpgrade()) {
      IndexableDocument doc;
      doc.id = "new";
      doc.account = "A";
      EXPECT_FALSE(store_->replaceDocumentKeywords(doc, {"june"}));
      EXPECT_FALSE(store_->deleteKeywords("A", "", -1));
      EXPECT_EQ(search(), before);
    }
    // A quit during the wait ends it at once.
    clock_->advance(600);
    upgrade.reset();
  }
  // A start within the hour raises the alert at once and tries at the end of the hour.
  KeywordIndexUpgrade retried(store_, options());
  ASSERT_TRUE(retried.started());
  ASSERT_TRUE(test::eventually([&] { return clock_->waiters() == 1; }));
  EXPECT_EQ(alertTexts(), failed);
  clock_->advance(KeywordIndexUpgrade::kRetryInterval - 600 - 1);
  ASSERT_TRUE(test::eventually([&] { return clock_->waiters() == 1; }));
  EXPECT_FALSE(store_->tablesOfEarlierLayout().empty());
  clock_->advance(1);
  EXPECT_TRUE(retried.wait());
  EXPECT_EQ(retried.failures(), 0);
  EXPECT_TRUE(store_->tablesOfEarlierLayout().empty());
  EXPECT_FALSE(store_->awaitsSchemaUpgrade());
  EXPECT_FALSE(settings_.contains(KeywordIndexUpgrade::kFailedAtKey));
  EXPECT_TRUE(alertTexts().empty());
  EXPECT_EQ(search(), before);
}

INSTANTIATE_TEST_SUITE_P(EarlierStores, KeywordIndexUpgradeTest,
                         ::testing::Values(EarlierStore{"layout", Earlier::layout},
                                           EarlierStore{"schema3", Earlier::schema3},
                                           EarlierStore{"build159", Earlier::build159}),
                         [](const ::testing::TestParamInfo<EarlierStore>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace keyword_index_upgrade_test
}  // namespace
}  // namespace quillfern
