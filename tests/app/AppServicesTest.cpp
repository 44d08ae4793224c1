// The start-up's store steps over real files: a main database as an earlier build left it, a
// vector store holding vectors, the real inference handler. What the upgrade tasks and the
// vector index recovery do to both, and what reaches the remote log.
#include <gtest/gtest.h>

#include <vector>

#include "app/AppServices.h"
#include "app/ApplicationBuild.h"
#include "app/VectorIndexRecovery.h"
#include "inference/EmbeddingsStore.h"
#include "inference/LLModelHandler.h"
#include "runtime/BundleInfo.h"
#include "storage/SqlStore.h"
#include "storage/StoreUtils.h"
#include "tests/fixtures/LegacyMainDatabase.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

using Step = UpgradeReport::Step;

// One machine: its files, its settings and what it sent to the remote log.
class Machine {
 public:
  // The files an earlier build left: its database and three stored vectors.
  void leftBy(std::int64_t build) {
    test::writeLegacyMainDatabase(dir_ / "quillfern.db", build);
    storeVectors();
  }
  // The ids end at 3, so maxId() tells the two outcomes apart: 3 while the vectors are kept, 0
  // once they are purged.
  void storeVectors() {
    EmbeddingsStore vectors(dir_ / "quillfern_embeddings.db");
    std::vector<float> v(EmbeddingsStore::kEmbeddingDimensions, 0.5f);
    for (std::uint64_t id = 1; id <= 3; ++id) {
      // A first component of its own keeps the three vectors from being identical.
      v[0] = static_cast<float>(id);
      vectors.insert(id, v);
    }
  }
  // The settings that start left behind.
  void ranBefore(std::int64_t build) {
    settings.setCurrentRelease("1.0");
    ASSERT_TRUE(settings.setInt(ReleaseManager::CURRENT_BUILD, build));
  }
  std::shared_ptr<SqlStore> openDatabase() const { return *SqlStore::open(dir_ / "quillfern.db"); }

  // One start of the application over these files.
  AppServices start() {
    AppServices services;
    // Paths, settings and analytics are the same at each call, so a second start finds what the
    // first one left, and remoteLog() covers both.
    StoreLocations locations{settings,
                             dir_ / "quillfern.db",
                             std::make_shared<EmbeddingsStore>(dir_ / "quillfern_embeddings.db"),
                             &analytics_,
                             [](LogLevel, std::string_view) {},
                             std::nullopt,
                             {},
                             std::nullopt};
    openStores(services, locations);
    return services;
  }

  std::vector<std::string> remoteLog(std::string_view level) const {
    std::vector<std::string> lines;
    for (const auto& e : sent_) {
      // at() throws when a property is absent, so this relies on each recorded event having a
      // logLevel.
      if (e.properties.at("logLevel") == AnalyticsValue(std::string(level))) {
        lines.push_back(std::get<std::string>(e.properties.at("message")));
      }
    }
    return lines;
  }

 private:
  test::TempDir dir_;

 public:
  // Its place between the private members matters: it is built from dir_, and analytics_ below is
  // built from it.
  UserData settings{dir_ / "settings.json"};

 private:
  std::vector<AnalyticsEvent> sent_;
  // The callback captures this, so events go to the object constructed here. A Machine must stay
  // where it is and not be copied or moved.
  Analytics analytics_{settings, nullptr, [this](AnalyticsEvent e) { sent_.push_back(e); }};
};

std::int64_t count(SqlStore& store, const std::string& sql) {
  // Keeps -1 when the query yields no row, so a failing query does not look like an empty table.
  std::int64_t n = -1;
  store.queryRows(sql, {}, [&](const Statement& row) {
    n = row.int64(0);
    return false;
  });
  return n;
}

// (rows, rows marked for recrawl) over the eleven crawl-state tables.
std::pair<std::int64_t, std::int64_t> crawlRows(SqlStore& store) {
  std::int64_t rows = 0, flagged = 0;
  for (const auto table : StoreUtils::allTables) {
    const std::string t(table);
    rows += count(store, "SELECT count(*) FROM " + t);
    // A schema from before the recrawl column cannot answer this query, so ahead of an upgrade
    // only the row total is of use.
    flagged += count(store, "SELECT count(*) FROM " + t + " WHERE recrawl = 1");
  }
  return {rows, flagged};
}

// Installs the application's real version and build instead of made-up ones. The tests below
// expect that build to be 160, so raising it means changing their expected builds and migration
// lists as well.
class StartUpStoresTest : public ::testing::Test {
 protected:
  void SetUp() override { installApplicationBundleInfo(); }
  void TearDown() override { setBundleInfo({}); }
};

TEST_F(StartUpStoresTest, UpgradeFromEachEarlierBuild) {
  // The build in the settings and the schema on disk are set separately. In the first three cases
  // the schema is that of build 159 throughout, and the stored build alone decides the step: none
  // recorded is a first start, while 160 and 200 migrate nothing.
  const struct {
    const char* name;
    std::optional<std::int64_t> stored;  // absent: no build ran here
    std::int64_t legacy;                 // the schema on disk
    Step step;
    std::vector<std::int64_t> migrations;
    bool flagged;
    bool vectorsKept;
  } kCases[] = {
      {"first start", std::nullopt, 159, Step::FirstStart, {}, false, true},
      {"same build", 160, 159, Step::None, {}, false, true},
      {"newer build ran before", 200, 159, Step::None, {}, false, true},
      {"45: rebuild", 45, 45, Step::Rebuild, {}, false, false},
      {"46 to 160", 46, 46, Step::Migrate, {46, 96, 108, 114, 160}, true, true},
      {"96 to 160", 96, 96, Step::Migrate, {96, 108, 114, 160}, false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    machine.leftBy(c.legacy);
    if (c.stored) machine.ranBefore(*c.stored);
    // Counted now because a rebuild empties the tables. The temporary store is let go at the end
    // of this statement, before the start opens its own.
    const auto rowsBefore = crawlRows(*machine.openDatabase()).first;

    auto services = machine.start();
    EXPECT_EQ(services.upgrade.step, c.step);
    EXPECT_EQ(services.upgrade.migrationBuilds, c.migrations);
    // Must hold for stored build 96 as well, where the entry of 96 runs again over a schema that
    // already has its changes.
    EXPECT_TRUE(services.upgrade.migrationFailures.empty());
    const auto [rows, flagged] = crawlRows(*services.sqlStore);
    EXPECT_EQ(rows, c.step == Step::Rebuild ? 0 : rowsBefore);
    EXPECT_EQ(flagged, c.flagged ? rows : 0);
    // Only the rebuild purges the vectors; a migration marks rows but keeps all three.
    EXPECT_EQ(services.modelHandler->embeddingDB()->maxId(), c.vectorsKept ? 3u : 0u);
    EXPECT_EQ(machine.settings.getInt(ReleaseManager::CURRENT_BUILD), 160);
    EXPECT_EQ(machine.settings.getCurrentRelease(), std::string(applicationVersion()));
    EXPECT_TRUE(machine.remoteLog("error").empty());
  }
}

TEST_F(StartUpStoresTest, FailingStatementIsSkippedReportedAndTheBuildStillAdvances) {
  Machine machine;
  // 107 has no migration entry of its own, so the entry of build 108 is the first to run.
  machine.leftBy(107);
  machine.ranBefore(107);
  {
    // The migration of build 108 rewrites GoogleFile's status: this file refuses that.
    auto store = machine.openDatabase();
    // RAISE(ABORT) makes the UPDATE fail and undoes it. SQLite fires the trigger once per row, so
    // the test depends on GoogleFile holding rows. The trigger is stored in the file and therefore
    // also meets the connection the start opens.
    ASSERT_TRUE(
        store->execute("CREATE TRIGGER refuseStatus BEFORE UPDATE OF status ON GoogleFile "
                       "BEGIN SELECT RAISE(ABORT, 'status is read-only here'); END"));
  }
  auto services = machine.start();
  ASSERT_EQ(services.upgrade.migrationFailures.size(), 1u);
  EXPECT_EQ(services.upgrade.migrationFailures[0].build, 108);
  // The later entries ran.
  EXPECT_EQ(count(*services.sqlStore,
                  "SELECT count(*) FROM pragma_table_info('GoogleMail') WHERE name = 'threadId'"),
            1);
  // Since 160 is recorded in spite of the failure, the next start finds its own build stored and
  // does not try the statement again.
  EXPECT_EQ(machine.settings.getInt(ReleaseManager::CURRENT_BUILD), 160);
  const auto errors = machine.remoteLog("error");
  ASSERT_EQ(errors.size(), 1u);
  // Only the beginning is compared, which leaves the rest of the statement and the database's own
  // message open.
  EXPECT_TRUE(errors[0].starts_with("Migration of build 108 failed: UPDATE GoogleFile"))
      << errors[0];
}

TEST_F(StartUpStoresTest, VectorIndexRecoveryAtEveryStartWhileTheSettingIsOne) {
  // Only the value 1 asks for a recovery: 0, 2 and an absent setting leave marks and vectors
  // alone.
  const struct {
    const char* name;
    std::optional<std::int64_t> value;
    bool recovers;
  } kCases[] = {{"absent", std::nullopt, false}, {"0", 0, false}, {"1", 1, true}, {"2", 2, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    machine.leftBy(159);
    // With the running build recorded the upgrade takes no step, so any mark or purge seen below
    // comes from the recovery.
    machine.ranBefore(160);
    if (c.value) machine.settings.setInt(kVectorIndexSafeKey, *c.value);
    // The second start shows that a recovery does not clear the setting: while it is 1, the purge
    // happens again.
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      // A recovery in the first run emptied the index, so there must be vectors again for the
      // second to purge. In the other cases the ids 1 to 3 are stored once more and the largest
      // stays 3.
      if (run == 1) machine.storeVectors();
      auto services = machine.start();
      EXPECT_EQ(services.vectorIndexRecovered, c.recovers);
      const auto [rows, flagged] = crawlRows(*services.sqlStore);
      EXPECT_EQ(flagged, c.recovers ? rows : 0);
      EXPECT_EQ(services.modelHandler->embeddingDB()->maxId(), c.recovers ? 0u : 3u);
      // Cleared for the next start, as a crawl of the flagged rows would.
      for (const auto table : StoreUtils::allTables) {
        // Without this, marks left from the first run would satisfy the check in the second.
        services.sqlStore->execute("UPDATE " + std::string(table) + " SET recrawl = 0");
      }
    }
    // Both starts report to the same Machine, so a recovering case holds one fatal line per start,
    // two in all.
    const auto fatal = machine.remoteLog("fatal");
    EXPECT_EQ(fatal, c.recovers
                         ? std::vector<std::string>(2, "USearch failure detected. Purge All!!!")
                         : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace quillfern
