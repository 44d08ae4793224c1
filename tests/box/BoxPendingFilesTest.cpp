// The Box fetch loop's pending files, read in keyset batches: every pending row once, in row
// order, across batch boundaries; rows handled or failed in the pass are not offered again, and
// a row written during the pass is offered only while it is pending.
#include "connectors/box/BoxPendingFiles.h"
#include "connectors/box/BoxProvider.h"
#include "tests/sync/HubFixture.h"

namespace quillfern::box::test {
namespace {

constexpr const char* kPendingAccount = "5E3B1C2D-4A6F-4B8E-9C0D-1E2F3A4B5C6D";
constexpr const char* kOtherPendingAccount = "6F4C2D3E-5B7A-4C9F-8D1E-2F3A4B5C6D7E";

class BoxPendingFilesTest : public quillfern::test::HubFixture {
 protected:
  void add(const std::string& id, std::int32_t status, const char* account = kPendingAccount) {
    store->upsertBoxFile({id, account, id + ".txt", "sha", status, 0, false});
  }
};

TEST_F(BoxPendingFilesTest, EveryPendingRowOnceInRowOrderAcrossBatches) {
  const int rows = static_cast<int>(BoxPendingFiles::kBatch) * 2 + 17;
  std::vector<std::string> expected;
  for (int i = 0; i < rows; ++i) {
    const std::string id = "f" + std::to_string(i);
    // Every seventh row is done already, and another account's rows sit between them.
    const bool done = i % 7 == 3;
    add(id, done ? BoxProvider::kIndexed : BoxProvider::kPending);
    add("other" + std::to_string(i), BoxProvider::kPending, kOtherPendingAccount);
    if (!done) expected.push_back(id);
  }
  BoxPendingFiles pending(*store, kPendingAccount, BoxProvider::kPending);
  std::unordered_set<std::string> tried;
  std::vector<std::string> offered;
  while (auto id = pending.next(tried)) {
    offered.push_back(*id);
    tried.insert(*id);
    // Half fail and stay pending; the others are handled. Neither comes back.
    if (offered.size() % 2 == 0)
      store->setStatus(BoxProvider::kProviderName, kPendingAccount, *id, 0, BoxProvider::kIndexed);
    // A file written again during the pass (a new rowid) while it is being indexed.
    if (*id == "f100") add("f100", BoxProvider::kIndexing);
  }
  EXPECT_EQ(offered, expected);
}

TEST_F(BoxPendingFilesTest, ARowRewrittenAsPendingAfterTheCursorIsOfferedOnceUnlessTried) {
  add("a", BoxProvider::kPending);
  add("b", BoxProvider::kPending);
  BoxPendingFiles pending(*store, kPendingAccount, BoxProvider::kPending);
  std::unordered_set<std::string> tried;
  auto first = pending.next(tried);
  ASSERT_EQ(first, std::optional<std::string>("a"));
  tried.insert(*first);
  // "a" failed and was written again as pending: it now sits after the cursor.
  add("a", BoxProvider::kPending);
  std::vector<std::string> rest;
  while (auto id = pending.next(tried)) {
    rest.push_back(*id);
    tried.insert(*id);
  }
  EXPECT_EQ(rest, std::vector<std::string>{"b"});
}

}  // namespace
}  // namespace quillfern::box::test
