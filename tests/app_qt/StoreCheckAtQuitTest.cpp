// The application quitting while its background store check reads a large store: SIGTERM must
// end the process within 5 seconds, the check cut short where it was, its scratch copy gone.
// The store's keyword tables are filled in bulk before the start (100,000 documents: enough for
// the full-text checks to run for a second or more, with a build that stays within seconds).
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <filesystem>

#include "storage/SqlStore.h"
#include "tests/app_qt/AppProcessFixture.h"
#include "tests/app_qt/QtTestApplication.h"

namespace quillfern {
namespace {
namespace store_check_at_quit_test {

constexpr int kDocuments = 100'000;

TEST(StoreCheckAtQuit, SigtermDuringTheCheckOfALargeStoreEndsTheApplicationWithinSeconds) {
  test::testApplication();
  test::Machine machine;
  const auto folder = machine.folder() / "cache" / "quillfern";
  std::filesystem::create_directories(folder);
  {
    auto store = SqlStore::open(folder / SqlStore::DB_FILE_NAME);
    ASSERT_TRUE(store.has_value());
    auto& s = **store;
    ASSERT_TRUE(s.execute("BEGIN"));
    ASSERT_TRUE(s.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
        "INSERT INTO DocumentKeywords(id, account, source, table_id, keywords) SELECT 'doc' || "
        "i, 'A', 1, 2, (SELECT group_concat('w' || ((i * 7919 + k * 104729) % 50000), ' ') FROM "
        "(WITH RECURSIVE m(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM m WHERE k < 30) SELECT k "
        "FROM m)) FROM n",
        {kDocuments}));
    ASSERT_TRUE(s.execute("COMMIT"));
  }
  const auto scratch = folder / (std::string(SqlStore::DB_FILE_NAME) + "-check");

  test::AppProcess app(machine, {});
  ASSERT_TRUE(app.waitFor("running (process")) << app.output();
  // The check starts 10 seconds after the start; its copy of a full-text table is there while
  // it checks that table.
  QElapsedTimer waited;
  waited.start();
  while (!std::filesystem::exists(scratch) && waited.elapsed() < test::kTimeoutMs && app.running())
    app.settle(5);
  ASSERT_TRUE(std::filesystem::exists(scratch)) << app.output();

  QElapsedTimer quitting;
  quitting.start();
  EXPECT_EQ(app.terminate(), 0) << app.output();
  EXPECT_LT(quitting.elapsed(), 5000) << app.output();
  EXPECT_EQ(app.count("the store check was stopped before its end"), 1) << app.output();
  EXPECT_EQ(app.count("crawler loop stopped"), 1);
  EXPECT_FALSE(std::filesystem::exists(scratch));
}

}  // namespace store_check_at_quit_test
}  // namespace
}  // namespace quillfern
