/*
 * Runs the upgrade tasks over databases laid out as earlier builds left them, then checks the
 * report, the rows, the schema and the recorded build. The bundle information poses as build 160,
 * and what the settings hold from an earlier start decides between first start, no step, rebuild
 * and migration. The database and the settings must therefore be in place before upgrade() is
 * called. A counting callback takes the place of a vector store. The last test only reads versions
 * and build numbers.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "account/ReleaseManager.h"
#include "runtime/BundleInfo.h"
#include "runtime/Clock.h"
#include "storage/SqlStore.h"
#include "storage/StoreUtils.h"
#include "tests/fixtures/LegacyMainDatabase.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

using Step = UpgradeReport::Step;

class ReleaseManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setBundleInfo(
        {{std::string(kBundleShortVersionKey), "2.0.1"}, {std::string(kBundleVersionKey), "160"}});
  }
  // The bundle information is set through a free function and not on the manager, so it is emptied
  // here to keep it out of later tests.
  void TearDown() override { setBundleInfo({}); }

  // The database as the build `build` left it (two rows per table), opened as the
  // application opens it.
  void openLegacy(std::int64_t build) {
    test::writeLegacyMainDatabase(dir_ / "quillfern.db", build);
    open();
  }
  void open() {
    auto store = SqlStore::open(dir_ / "quillfern.db");
    ASSERT_TRUE(store.has_value());
    store_ = *store;
  }
  // A previous start of a build: what it recorded in the settings.
  void ranBefore(std::int64_t build) {
    settings_.setCurrentRelease("1.0");
    ASSERT_TRUE(settings_.setInt(ReleaseManager::CURRENT_BUILD, build));
  }
  // A new manager on each call stands for a new start of the application: only the store, the
  // settings and the reset counter carry over.
  UpgradeReport upgrade() {
    ReleaseManager manager(
        store_, [this] { ++vectorResets_; }, settings_);
    return manager.performUpgradeTasks();
  }
  std::int64_t count(const std::string& sql) {
    // Stays -1 when no row comes back, so a query that fails cannot pass for a count of 0.
    std::int64_t n = -1;
    store_->queryRows(sql, {}, [&](const Statement& row) {
      n = row.int64(0);
      return false;
    });
    return n;
  }
  bool hasColumn(const std::string& table, const std::string& column) {
    return count("SELECT count(*) FROM pragma_table_info('" + table + "') WHERE name = '" + column +
                 "'") == 1;
  }
  // Rows of the crawl-state tables, and how many of them carry the recrawl mark.
  std::pair<std::int64_t, std::int64_t> crawlRows() {
    std::int64_t rows = 0, flagged = 0;
    for (const auto table : StoreUtils::allTables) {
      rows += count("SELECT count(*) FROM " + std::string(table));
      // Needs a schema in which the table has a recrawl column; without one the statement cannot
      // be prepared.
      flagged += count("SELECT count(*) FROM " + std::string(table) + " WHERE recrawl = 1");
    }
    return {rows, flagged};
  }
  void expectBookkeeping() {
    EXPECT_EQ(settings_.getCurrentRelease(), "2.0.1");
    EXPECT_EQ(settings_.getInt(ReleaseManager::CURRENT_BUILD), 160);
  }

  // Must stay ahead of settings_, whose path is built from it. Members are destroyed in reverse
  // order, so the folder also outlasts the store and the settings.
  test::TempDir dir_;
  UserData settings_{dir_ / "settings.json"};
  std::shared_ptr<SqlStore> store_;
  int vectorResets_ = 0;
};

TEST_F(ReleaseManagerTest, FirstStartOnlyRecordsTheBuild) {
  ScopedClock clock(std::make_shared<ManualClock>(1'750'000'000.5));
  // The schema on disk is older than build 160, but the settings record no earlier start. That
  // makes this a first start, and the database is left as it was.
  openLegacy(159);
  const auto before = crawlRows();
  EXPECT_EQ(upgrade(), (UpgradeReport{Step::FirstStart, {}, false}));
  EXPECT_EQ(crawlRows(), before);
  EXPECT_EQ(vectorResets_, 0);
  expectBookkeeping();
  // The half second shows that the time is kept as a double and not cut to whole seconds.
  EXPECT_EQ(settings_.getDouble(ReleaseManager::FIRST_LAUNCH_TIME), 1'750'000'000.5);
  EXPECT_EQ(settings_.getInt(ReleaseManager::FIRST_BUILD_INSTALLED), 160);
}

TEST_F(ReleaseManagerTest, SameOrNewerStoredBuildMigratesNothing) {
  // 160 is the running build itself, 200 a newer one. Both leave the schema of build 159 alone,
  // which is why threadId is still absent.
  for (std::int64_t stored : {160, 200}) {
    SCOPED_TRACE(stored);
    test::TempDir dir;
    test::writeLegacyMainDatabase(dir / "quillfern.db", 159);
    store_ = *SqlStore::open(dir / "quillfern.db");
    ranBefore(stored);
    EXPECT_EQ(upgrade(), (UpgradeReport{Step::None, {}, false}));
    EXPECT_FALSE(hasColumn("GoogleMail", "threadId"));
    expectBookkeeping();  // an older build than last time takes the stored build down
  }
}

TEST_F(ReleaseManagerTest, VeryOldBuildRebuildsTheDatabaseAndTheVectors) {
  const struct {
    const char* name;
    std::optional<std::int64_t> storedBuild;
  } kCases[] = {{"build 45", 45}, {"release stored, build missing", std::nullopt}};
  // A stored release without a build number is treated like build 45: it leads to a rebuild and
  // not to a first start.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::writeLegacyMainDatabase(dir / "quillfern.db", 45);
    store_ = *SqlStore::open(dir / "quillfern.db");
    settings_.setCurrentRelease("0.9");
    if (c.storedBuild) {
      settings_.setInt(ReleaseManager::CURRENT_BUILD, *c.storedBuild);
    } else {
      // Both passes share settings_, and the pass before recorded build 160 there. Left in place,
      // it would make this case end in Step::None.
      settings_.remove(ReleaseManager::CURRENT_BUILD);
    }
    vectorResets_ = 0;
    EXPECT_EQ(upgrade(), (UpgradeReport{Step::Rebuild, {}, false}));
    EXPECT_EQ(crawlRows(), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    EXPECT_EQ(count("SELECT count(*) FROM Indexing"), 0);
    EXPECT_TRUE(hasColumn("GoogleMail", "threadId"));            // the current schema
    // Equal words have distance 0. If the function were missing from the connection, the query
    // would fail and count would return -1.
    EXPECT_EQ(count("SELECT levenshtein('abc', 'abc', 2)"), 0);  // registered again
    EXPECT_EQ(vectorResets_, 1);
    expectBookkeeping();
  }
}

TEST_F(ReleaseManagerTest, MigratesFromTheStoredBuildUpToThisOne) {
  // Entries run from the stored build upwards, that build included. 95 has no entry of its own and
  // begins at 96; 159 leaves only 160. Stored builds 46 and 95 expect every row marked for
  // recrawl, 96 and 159 none.
  const struct {
    std::int64_t stored;
    std::vector<std::int64_t> builds;
    bool flagged;
  } kCases[] = {
      {46, {46, 96, 108, 114, 160}, true},
      {95, {96, 108, 114, 160}, true},
      // The entry of the stored build runs again; its column additions fail and are skipped.
      {96, {96, 108, 114, 160}, false},
      {159, {160}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stored);
    test::TempDir dir;
    test::writeLegacyMainDatabase(dir / "quillfern.db", c.stored);
    store_ = *SqlStore::open(dir / "quillfern.db");
    ranBefore(c.stored);
    EXPECT_EQ(upgrade(), (UpgradeReport{Step::Migrate, c.builds, c.flagged}));
    EXPECT_TRUE(hasColumn("GoogleMail", "threadId"));
    EXPECT_TRUE(hasColumn("MicrosoftMail", "isMailingList"));
    const auto [rows, flagged] = crawlRows();
    EXPECT_GT(rows, 0);  // rows survive migrations
    // The check above matters here too: with no rows at all, "every row marked" would hold as 0 ==
    // 0.
    EXPECT_EQ(flagged, c.flagged ? rows : 0);
    EXPECT_EQ(vectorResets_, 0);
    expectBookkeeping();
  }
}

TEST_F(ReleaseManagerTest, FailingStatementIsSkippedAndTheBuildStillAdvances) {
  openLegacy(95);
  // This column belongs to the migration of build 96: adding it again fails.
  ASSERT_TRUE(store_->execute("ALTER TABLE MicrosoftFile ADD COLUMN createdBy VARCHAR(255)"));
  // With 95 stored, the entry of build 96 is the first to run, so the column added by hand is in
  // its way.
  ranBefore(95);
  EXPECT_EQ(upgrade().step, Step::Migrate);
  // The statements after the failing one ran.
  EXPECT_TRUE(hasColumn("MicrosoftFile", "recrawl"));
  EXPECT_TRUE(hasColumn("MicrosoftCalendar", "recrawl"));
  expectBookkeeping();
}

TEST_F(ReleaseManagerTest, FirstStartIsRecordedOnceOfAnyType) {
  // The manager records this time as a number. A string in its place shows that the presence of
  // the key is enough to keep it from being written again.
  ASSERT_TRUE(settings_.setString(ReleaseManager::FIRST_LAUNCH_TIME, "long ago"));
  ASSERT_TRUE(settings_.setInt(ReleaseManager::FIRST_BUILD_INSTALLED, 50));
  openLegacy(159);
  // With 150 stored the upgrade does migrate, and it must still leave both first-start entries
  // alone.
  ranBefore(150);
  upgrade();
  EXPECT_EQ(settings_.getString(ReleaseManager::FIRST_LAUNCH_TIME), "long ago");
  EXPECT_EQ(settings_.getInt(ReleaseManager::FIRST_BUILD_INSTALLED), 50);
}

TEST_F(ReleaseManagerTest, ReadsVersionAndBuildFromTheInformationDictionary) {
  open();
  // A single leading sign is accepted, so "+7" gives 7 and "-3" gives -3. One stray letter spoils
  // the whole text: "12a" gives 0, not 12. A missing version reads as an empty release.
  const struct {
    std::map<std::string, std::string> info;
    std::string release;
    std::int64_t build;
  } kCases[] = {
      {{{"CFBundleShortVersionString", "1.4.2"}, {"CFBundleVersion", "130"}}, "1.4.2", 130},
      {{{"CFBundleVersion", "+7"}}, "", 7},
      {{{"CFBundleVersion", "-3"}}, "", -3},
      {{{"CFBundleVersion", "12a"}}, "", 0},
      {{}, "", 0},
  };
  for (const auto& c : kCases) {
    setBundleInfo(c.info);
    // The reset callback can stay empty because no upgrade runs in this test.
    ReleaseManager manager(store_, {}, settings_);
    EXPECT_EQ(manager.bundleRel(), c.release);
    EXPECT_EQ(manager.currentBuildNumber(), c.build);
  }
  // Text that is not wholly a number gives 0: an empty string, a lone "+", a second sign or a
  // leading space. The row of nines is beyond the 64-bit range and gives 0 too, not the largest
  // value.
  for (const auto& [text, value] :
       std::vector<std::pair<std::string, std::int64_t>>{{"160", 160},
                                                         {"+160", 160},
                                                         {"", 0},
                                                         {"+", 0},
                                                         {"+-1", 0},
                                                         {" 1", 0},
                                                         {"99999999999999999999", 0}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ReleaseManager::parseBuildNumber(text), value);
  }
}

}  // namespace
}  // namespace quillfern
