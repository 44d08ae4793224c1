// The pending-row reader of the Google fetch loops on a real database: every pending row of the
// account once, in rowid order across batch boundaries, without the tried ones, the rows of
// other accounts or other statuses.
#include <gtest/gtest.h>

#include "connectors/google/GooglePendingRows.h"
#include "connectors/google/GoogleProvider.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern::google::test {
namespace {

TEST(GooglePendingRows, EveryPendingRowOnceAcrossBatches) {
  quillfern::test::TempDir dir;
  auto store = *SqlStore::open(dir / "quillfern.db");
  const int n = static_cast<int>(GooglePendingRows::kBatch) * 2 + 7;
  std::vector<std::string> expected;
  for (int i = 0; i < n; ++i) {
    GoogleMailEntry entry;
    entry.id = "m" + std::to_string(i);
    entry.account = "A";
    // Every third row is already indexed; every fifth belongs to another account.
    entry.status = i % 3 == 0 ? GoogleProvider::kIndexed : GoogleProvider::kPending;
    if (i % 5 == 0) entry.account = "B";
    ASSERT_TRUE(store->upsertGoogleMail(entry));
    if (entry.account == "A" && entry.status == GoogleProvider::kPending && i % 7 != 0)
      expected.push_back(entry.id);
  }
  // Rows tried earlier in the pass (by a first run of the loop) are left out.
  std::unordered_set<std::string> tried;
  for (int i = 0; i < n; i += 7) tried.insert("m" + std::to_string(i));

  GooglePendingRows rows(store, "GoogleMail", "A", GoogleProvider::kPending);
  std::vector<std::string> got;
  while (auto id = rows.next(tried)) {
    got.push_back(*id);
    // The fetch marks it handled, as the loop's fetch would.
    store->setStatus(GoogleProvider::kProviderName, "A", *id, 0, GoogleProvider::kIndexed);
    ASSERT_LE(got.size(), expected.size());
  }
  EXPECT_EQ(got, expected);
  EXPECT_FALSE(rows.next(tried));
}

}  // namespace
}  // namespace quillfern::google::test
