// A local folder crawled over the main database as the application opens it: a new file, and a
// file of an earlier schema whose upgrade failed on a full disk. Every file is indexed, or none is
// read at all while the upgrade's alert stands; once there is room again, the upgrade's next try
// (an hour later) lets the next crawl index every file.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "app/KeywordIndexUpgrade.h"
#include "storage/StoreDamage.h"
#include "sync/AlertManager.h"
#include "tests/fixtures/EarlierKeywordLayout.h"
#include "tests/fixtures/FileSizeCap.h"
#include "tests/sync/HubFixture.h"

namespace quillfern {
namespace {
namespace crawl_waits_for_upgrade_test {

constexpr int kFiles = 6;

class CrawlWaitsForUpgradeTest : public test::HubFixture {
 protected:
  // The database at `file` as the application opens it, with the indexing handler over it.
  void openAsTheApplication(const std::filesystem::path& file) {
    auto opened = openReplacingDamaged(file, nullptr, SqlStore::EarlierLayout::LeftForLater);
    ASSERT_TRUE(opened.has_value());
    store = *opened;
    indexer = std::make_shared<KeywordIndexer>(store, ContentKey::none());
    SharedLLMContext::Options models;
    models.embeddingConfig.modelPath.reset();
    models.chatConfig.modelPath.reset();
    models.log = [](LogLevel, std::string_view) {};
    models.hub = &hub;
    llm = std::make_shared<LLModelHandler>(indexer, SharedLLMContext::make(models), false, vectors,
                                           &hub);
  }

  // A folder of files, each with a word of its own, granted and linked as the chooser does.
  void linkFolder() {
    const auto folder = dir / "notes";
    std::filesystem::create_directories(folder);
    for (int i = 0; i < kFiles; ++i)
      std::ofstream(folder / ("note" + std::to_string(i) + ".txt"))
          << "harbour minutes word" << i << "x\n";
    auto options = localOptions();
    options.parse = [this](std::string_view bytes, std::string_view) {
      ++parses;
      return std::expected<std::string, ParseError>(std::string(bytes));
    };
    local = std::make_shared<LocalProvider>(store, llm, std::move(options));
    local->handleLocalPathSelection(std::vector<std::filesystem::path>{folder});
    linkLocal(local->dirPaths());
    auto env = hubEnvironment();
    env.alerts = &raiser;
    auth = AuthHandler::create({local}, store, llm, std::move(env));
  }

  // A crawl of the crawler loop, `later` seconds after the one before.
  void crawl(double later = 0) {
    clock->advance(later);
    auth->crawlConfiguredProviders();
  }

  int indexedFiles() {
    int found = 0;
    for (int i = 0; i < kFiles; ++i)
      found += !indexer->searchDocuments("word" + std::to_string(i) + "x", SearchFilters{}).empty();
    return found;
  }
  int fileRows() { return std::stoi(store->queryStrings("SELECT count(*) FROM LocalFile").front()); }

  std::vector<std::string> upgradeAlerts() {
    std::vector<std::string> out;
    const auto table = alerts->alertObjects();
    if (const auto it = table.find(std::string(KeywordIndexUpgrade::kAlertOrigin));
        it != table.end())
      for (const auto& a : it->second) out.push_back(a.alertText);
    return out;
  }

  KeywordIndexUpgrade::Options upgradeOptions() {
    KeywordIndexUpgrade::Options o;
    o.settings = settings;
    o.hub = &hub;
    o.clock = clock;
    return o;
  }

  std::atomic<int> parses{0};
  std::shared_ptr<AlertManager> alerts =
      AlertManager::create({&hub, clock, nullptr, [](Task task) { task(); }});
  std::shared_ptr<LocalProvider> local;
  std::shared_ptr<AuthHandler> auth;
};

TEST_F(CrawlWaitsForUpgradeTest, ANewFileIsMadeAtThisSchemaAndIndexesEveryFile) {
  openAsTheApplication(dir / "new.db");
  EXPECT_FALSE(store->awaitsSchemaUpgrade());
  EXPECT_TRUE(store->tablesOfEarlierLayout().empty());
  EXPECT_EQ(store->queryStrings("PRAGMA user_version"),
            std::vector<std::string>{std::to_string(SqlStore::kSchemaVersion)});
  EXPECT_FALSE(KeywordIndexUpgrade(store, upgradeOptions()).started());
  linkFolder();
  crawl();
  EXPECT_EQ(indexedFiles(), kFiles);
  EXPECT_EQ(parses.load(), kFiles);
}

TEST_F(CrawlWaitsForUpgradeTest, AFailedUpgradeLeavesEveryFileUnreadWithItsAlertUpUntilItsRetry) {
  const auto file = dir / "earlier.db";
  {
    // Schema 3: its date keywords capitalised, as the upgrade's first step lowers them.
    auto earlier = *SqlStore::open(file);
    ASSERT_TRUE(test::writeDocumentsOfLongNames(*earlier, "A",
                                                {{"budget", "report", "1", "june", "jun", "2024"}}));
    ASSERT_TRUE(earlier->execute(
        "UPDATE DocumentKeywords SET keywords = replace(keywords, ' june jun ', ' June Jun ')"));
    ASSERT_TRUE(earlier->rebuildKeywordLookup());
    ASSERT_TRUE(earlier->execute("PRAGMA user_version = 3"));
    ASSERT_TRUE(test::layOutAsAnEarlierBuild(*earlier));
  }
  openAsTheApplication(file);
  ASSERT_TRUE(store->awaitsSchemaUpgrade());
  linkFolder();

  auto upgrade = std::make_unique<KeywordIndexUpgrade>(store, upgradeOptions());
  {
    const test::FileSizeCap fullDisk;
    upgrade->waitForFailures(1);
    ASSERT_TRUE(test::eventually([&] { return clock->waiters() == 1; }));
  }
  // Room again, but the retry waits for its hour: the crawls read nothing meanwhile.
  crawl();
  crawl(1801);
  EXPECT_EQ(parses.load(), 0);
  EXPECT_EQ(fileRows(), 0);
  EXPECT_EQ(upgradeAlerts(), std::vector<std::string>{std::string(KeywordIndexUpgrade::kFailedText)});
  const auto log = logLines();
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       "logMessage:Crawling waits for the upgrade of the search index"),
            1)
      << ::testing::PrintToString(log);

  // The hour is up: the upgrade goes through and the next crawl indexes every file.
  clock->advance(KeywordIndexUpgrade::kRetryInterval - 1801);
  ASSERT_TRUE(upgrade->wait());
  EXPECT_FALSE(store->awaitsSchemaUpgrade());
  EXPECT_TRUE(upgradeAlerts().empty());
  crawl();
  EXPECT_EQ(indexedFiles(), kFiles);
  EXPECT_EQ(parses.load(), kFiles);
}

}  // namespace crawl_waits_for_upgrade_test
}  // namespace
}  // namespace quillfern
