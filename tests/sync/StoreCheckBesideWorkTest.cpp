// The background store check beside the application's own work, on real files: a large store
// (its keyword tables filled in bulk) is checked while another thread reads and writes it, the
// check is stopped half way as at a quit, and a crawl-state table the check made again loses
// the items that its folder no longer holds at the next complete walk.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "inference/StoreHealthCheck.h"
#include "storage/StoreDamage.h"
#include "tests/fixtures/Eventually.h"
#include "tests/sync/HubFixture.h"

namespace quillfern {
namespace {
namespace store_check_beside_work_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Documents enough that a check takes a good part of a second on this machine, written in one
// statement per table.
constexpr int kDocuments = 40'000;

void fillInBulk(SqlStore& store) {
  ASSERT_TRUE(store.execute("BEGIN"));
  ASSERT_TRUE(store.execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
      "INSERT INTO DocumentKeywords(id, account, source, table_id, keywords) SELECT 'doc' || i, "
      "'A', 1, 2, (SELECT group_concat('w' || ((i * 7919 + k * 104729) % 50000), ' ') FROM "
      "(WITH RECURSIVE m(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM m WHERE k < 30) SELECT k "
      "FROM m)) FROM n",
      {kDocuments}));
  ASSERT_TRUE(store.execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
      "INSERT INTO DocumentMetadata(id, account, documentType, creator, timestamp) SELECT 'doc' "
      "|| i, 'A', 'file', 'creator' || (i % 100), i FROM n",
      {kDocuments}));
  ASSERT_TRUE(store.execute("COMMIT"));
}

class StoreCheckBesideWorkTest : public test::HubFixture {
 protected:
  StoreHealthCheck::Options checkOptions() {
    StoreHealthCheck::Options options;
    options.store = store;
    options.vectors = vectors;
    options.rebuilt = [this](const std::string& line) {
      std::lock_guard lock(linesMutex);
      lines.push_back(line);
    };
    options.firstCheckAfter = std::chrono::hours(1);  // checks are run by the test
    return options;
  }
  fs::path scratch() const { return dir / "quillfern.db-check"; }

  std::mutex linesMutex;
  std::vector<std::string> lines;
};

TEST_F(StoreCheckBesideWorkTest, ReadsAndWritesOfTheStoreNeverWaitForTheCheck) {
  fillInBulk(*store);
  Conversation conversation;
  conversation.id = Uuid::random();
  conversation.mtime = 1;
  ASSERT_TRUE(store->upsertConversation(conversation));

  StoreHealthCheck check(checkOptions());
  std::atomic<bool> done{false};
  StoreHealthCheck::Outcome outcome;
  const auto began = Clock::now();
  std::thread checking([&] {
    outcome = check.checkNow();
    done = true;
  });
  // What the settings window and a crawl do meanwhile: the history read, a write of it.
  Clock::duration longestRead{}, longestWrite{};
  int reads = 0;
  while (!done.load()) {
    auto at = Clock::now();
    EXPECT_TRUE(store->loadConversation(conversation.id).has_value());
    longestRead = std::max(longestRead, Clock::now() - at);
    ++reads;
    at = Clock::now();
    conversation.mtime += 1;
    EXPECT_TRUE(store->upsertConversation(conversation));
    longestWrite = std::max(longestWrite, Clock::now() - at);
  }
  checking.join();
  const auto took = Clock::now() - began;
  EXPECT_TRUE(outcome.complete);
  EXPECT_TRUE(outcome.damagedTables.empty());
  EXPECT_FALSE(outcome.rebuilt);
  EXPECT_FALSE(fs::exists(scratch())) << "the check's copy is gone";
  // The check ran long enough for the reads to mean something.
  EXPECT_GT(took, std::chrono::milliseconds(200));
  EXPECT_GT(reads, 10);
  EXPECT_LE(longestRead, std::chrono::milliseconds(100));
  EXPECT_LE(longestWrite, std::chrono::milliseconds(100));
}

TEST_F(StoreCheckBesideWorkTest, AStopEndsACheckUnderWayWithinMomentsAndRepairsNothing) {
  fillInBulk(*store);
  StoreHealthCheck check(checkOptions());
  StoreHealthCheck::Outcome outcome;
  std::thread checking([&] { outcome = check.checkNow(); });
  // The full-text checks are the long part: stopped during one.
  ASSERT_TRUE(test::eventually([&] { return fs::exists(scratch()); }, std::chrono::seconds(60)));
  const auto stopped = Clock::now();
  check.stop();
  checking.join();
  EXPECT_LT(Clock::now() - stopped, std::chrono::seconds(1));
  EXPECT_FALSE(outcome.complete);
  EXPECT_TRUE(outcome.damagedTables.empty()) << "an interrupted check found nothing";
  EXPECT_FALSE(outcome.rebuilt);
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(fs::exists(scratch()));
  EXPECT_EQ(store->queryStrings("SELECT count(*) FROM DocumentKeywords"),
            std::vector<std::string>{std::to_string(kDocuments)});
}

// XORs a page of the file's b-tree `tree` (its first leaf).
void damageFirstLeaf(const fs::path& file, const std::string& tree) {
  sqlite3* db = nullptr;
  std::int64_t number = 0, size = 0;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT pageno, pgsize FROM dbstat WHERE name = ? AND pagetype = 'leaf' "
                     "ORDER BY pageno LIMIT 1",
                     -1, &stmt, nullptr);
  sqlite3_bind_text(stmt, 1, tree.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    number = sqlite3_column_int64(stmt, 0);
    size = sqlite3_column_int64(stmt, 1);
  }
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
  ASSERT_GT(number, 0) << "no leaf of " << tree;
  std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  io.seekg((number - 1) * size);
  io.read(bytes.data(), size);
  for (auto& b : bytes) b = static_cast<char>(b ^ 0x5a);
  io.seekp((number - 1) * size);
  io.write(bytes.data(), size);
}

TEST_F(StoreCheckBesideWorkTest, ItemsOfARebuiltCrawlTableThatTheNextWalkMissesGoWithTheirWords) {
  const auto folder = dir / "Docs";
  fs::create_directories(folder);
  for (const char* word : {"zqalpha", "zqbravo", "zqcharlie"})
    std::ofstream(folder / (std::string(word) + ".txt")) << "The ledger " << word << " was filed.";
  auto local = std::make_shared<LocalProvider>(store, llm, localOptions());
  local->handleLocalPathSelection(std::vector<fs::path>{folder});
  linkLocal(local->dirPaths());
  local->crawl();
  const auto found = [&](const char* word) {
    return indexer->searchDocuments(word, SearchFilters{}).size();
  };
  ASSERT_EQ(found("zqbravo"), 1u);

  // Closed, one page of the crawl table damaged, opened again as at a start.
  local.reset();
  llm.reset();
  indexer.reset();
  store.reset();
  damageFirstLeaf(dir / "quillfern.db", "LocalFile");
  store = *openReplacingDamaged(dir / "quillfern.db", nullptr);
  indexer = std::make_shared<KeywordIndexer>(store, ContentKey::none());
  SharedLLMContext::Options models;
  models.embeddingConfig.modelPath.reset();
  models.chatConfig.modelPath.reset();
  models.log = [](LogLevel, std::string_view) {};
  models.hub = &hub;
  llm = std::make_shared<LLModelHandler>(indexer, SharedLLMContext::make(models), false, vectors,
                                         &hub);
  StoreHealthCheck check(checkOptions());
  const auto outcome = check.checkNow();
  ASSERT_TRUE(outcome.damagedTables.contains("LocalFile"));
  ASSERT_TRUE(outcome.rebuilt);
  EXPECT_EQ(store->queryStrings("SELECT count(*) FROM LocalFile"), std::vector<std::string>{"0"});

  // One file went before the next walk; the others come back.
  fs::remove(folder / "zqbravo.txt");
  local = std::make_shared<LocalProvider>(store, llm, localOptions());
  clock->advance(1801);
  local->crawl();
  EXPECT_EQ(found("zqalpha"), 1u);
  EXPECT_EQ(found("zqcharlie"), 1u);
  EXPECT_EQ(found("zqbravo"), 0u);
  EXPECT_EQ(store->queryStrings("SELECT count(DISTINCT metadata_id) FROM Indexing"),
            std::vector<std::string>{"2"});
  // Done once: the next walk has nothing of it left to do.
  EXPECT_EQ(store->queryStrings("SELECT count(*) FROM UnlistedItemChecks"),
            std::vector<std::string>{"0"});
}

}  // namespace store_check_beside_work_test
}  // namespace
}  // namespace quillfern
