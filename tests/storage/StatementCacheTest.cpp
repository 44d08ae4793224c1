// Kept statements are reused clean, never shared by two users, and never kept stale.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "storage/StatementCache.h"
#include "tests/storage/StoreFixture.h"

namespace quillfern {
namespace {

// Runs a StatementCache of capacity two against a real SQLite file in a temporary folder. SetUp
// gives each test its own connection and a three-row table T. Most tests give a statement back by
// letting its handle leave scope, prepare the same text again, and judge the cache by the rows,
// columns and size they then see.
class StatementCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open((dir_ / "cache.db").c_str(), &db_), SQLITE_OK);
    exec("CREATE TABLE T(a)");
    exec("INSERT INTO T VALUES (1), (2), (3)");
  }
  void TearDown() override {
    // The cache goes before the connection: sqlite3_close refuses to close while prepared
    // statements are still unfinalized.
    cache_.reset();
    sqlite3_close(db_);
  }
  void exec(const char* sql) {
    ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }

  test::TempDir dir_;
  sqlite3* db_ = nullptr;
  std::unique_ptr<StatementCache> cache_ = std::make_unique<StatementCache>(2);
};

TEST_F(StatementCacheTest, AReusedStatementStartsOverWithoutItsBindings) {
  constexpr std::string_view kSql = "SELECT count(*), ?1 IS NULL FROM T WHERE a >= coalesce(?1, 0)";
  {
    auto first = cache_->prepare(db_, kSql);
    // With 3 bound, only the row holding 3 passes the filter, so the count is 1.
    ASSERT_TRUE(first && first->bind(1, int64_t{3}));
    ASSERT_EQ(first->step(), Statement::Step::Row);
    EXPECT_EQ(first->int64(0), 1);
    // Left mid-way: it comes back reset.
  }
  auto again = cache_->prepare(db_, kSql);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->step(), Statement::Step::Row);
  // Unbound, ?1 is NULL and coalesce turns it into 0, so all three rows count. A leftover 3 would
  // give 1 again.
  EXPECT_EQ(again->int64(0), 3) << "the old binding is cleared";
  EXPECT_EQ(again->int64(1), 1);
  // The statement is still out here, and its entry counts all the same.
  EXPECT_EQ(cache_->size(), 1u);
}

TEST_F(StatementCacheTest, ATextAskedForWhileOutGetsAStatementOfItsOwn) {
  constexpr std::string_view kSql = "SELECT a FROM T ORDER BY a";
  auto outer = cache_->prepare(db_, kSql);
  ASSERT_TRUE(outer);
  ASSERT_EQ(outer->step(), Statement::Step::Row);
  {
    auto inner = cache_->prepare(db_, kSql);
    ASSERT_TRUE(inner);
    int rows = 0;
    while (inner->step() == Statement::Step::Row) ++rows;
    EXPECT_EQ(rows, 3);
  }
  // The inner loop ran through all three rows while this one stood on row 1. A shared statement
  // would have lost that position.
  ASSERT_EQ(outer->step(), Statement::Step::Row);
  EXPECT_EQ(outer->int64(0), 2) << "the outer statement kept its place";
  EXPECT_EQ(cache_->size(), 1u);
}

TEST_F(StatementCacheTest, SchemaChangesAndFailuresLeaveNothingStale) {
  const struct {
    const char* name;
    const char* change;   // run between two uses of the statement
    bool secondSucceeds;  // how the second use ends
    const char* repair;   // run before a third use, which must work
  } kCases[] = {
      {"column added", "ALTER TABLE T ADD COLUMN b DEFAULT 7", true, ""},
      {"table dropped", "DROP TABLE T", false, "CREATE TABLE T(a, b); INSERT INTO T VALUES (5, 6)"},
      {"table made again with other columns",
       "DROP TABLE T; CREATE TABLE T(a, b, c); INSERT INTO T VALUES (1, 2, 3)", true, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    exec("DROP TABLE IF EXISTS T");
    exec("CREATE TABLE T(a); INSERT INTO T VALUES (1)");
    // Empties the cache so that the first use below compiles afresh instead of meeting the
    // previous case's statement.
    cache_->clear();
    const std::string_view sql = "SELECT * FROM T";
    {
      auto stmt = cache_->prepare(db_, sql);
      ASSERT_TRUE(stmt);
      EXPECT_EQ(stmt->step(), Statement::Step::Row);
    }
    exec(c.change);
    {
      auto stmt = cache_->prepare(db_, sql);
      // Even with the table dropped, prepare hands out a statement; the failure shows only at
      // step.
      ASSERT_TRUE(stmt);
      EXPECT_EQ(stmt->step() == Statement::Step::Row, c.secondSucceeds);
    }
    if (*c.repair != '\0') exec(c.repair);
    auto stmt = cache_->prepare(db_, sql);
    ASSERT_TRUE(stmt);
    ASSERT_EQ(stmt->step(), Statement::Step::Row);
    // Every column of the table as it is now, down to the last one.
    auto check = cache_->prepare(db_, "SELECT count(*) FROM pragma_table_info('T')");
    ASSERT_TRUE(check);
    ASSERT_EQ(check->step(), Statement::Step::Row);
    // Column indexes start at 0, so count - 1 is the last. After the added column that is index 1,
    // holding the default 7; a statement still shaped for the old one-column table has no such
    // column.
    EXPECT_FALSE(stmt->isNull(check->int32(0) - 1)) << "the last column is read";
  }
}

TEST_F(StatementCacheTest, ItKeepsAtMostItsCapacityAndClearsWithAStatementOut) {
  for (const char* sql : {"SELECT 1", "SELECT 2", "SELECT 3", "SELECT 1"}) {
    auto stmt = cache_->prepare(db_, sql);
    ASSERT_TRUE(stmt);
    EXPECT_EQ(stmt->step(), Statement::Step::Row);
  }
  // Three different texts went through, yet only two entries remain.
  EXPECT_EQ(cache_->size(), 2u);
  auto out = cache_->prepare(db_, "SELECT a FROM T");
  ASSERT_TRUE(out);
  cache_->clear();
  EXPECT_EQ(cache_->size(), 0u);
  // Still usable, and finalized when it goes.
  EXPECT_EQ(out->step(), Statement::Step::Row);
  // A text that does not compile yields an empty handle.
  EXPECT_FALSE(cache_->prepare(db_, "SELECT nothing FROM nowhere"));
}

}  // namespace
}  // namespace quillfern
