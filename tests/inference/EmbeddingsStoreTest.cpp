// The vector table on a real SQLite file with sqlite-vec.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

#include "inference/EmbeddingsStore.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

std::vector<float> unit(int axis, float lean = 0.0f, int width = 768) {
  std::vector<float> v(width, 0.0f);
  v[axis] = 1.0f;
  v[(axis + 1) % width] = lean;
  return v;
}

class EmbeddingsStoreTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  EmbeddingsStore store{dir / "quillfern_embeddings.db"};
};

TEST_F(EmbeddingsStoreTest, OpensWithTheTable) {
  ASSERT_TRUE(store.isOpen());
  EXPECT_EQ(store.maxId(), 0u);
  EXPECT_EQ(store.search(unit(0), 30), std::nullopt);  // empty table: nothing
}

TEST_F(EmbeddingsStoreTest, MaxIdFollowsInserts) {
  for (std::uint64_t id = 1; id <= 5; ++id) ASSERT_TRUE(store.insert(id, unit(int(id))));
  EXPECT_EQ(store.maxId(), 5u);
  // The largest survives a reopen.
  EmbeddingsStore again(dir / "quillfern_embeddings.db");
  EXPECT_EQ(again.maxId(), 5u);
}

TEST_F(EmbeddingsStoreTest, NearestFirstUpToK) {
  ASSERT_TRUE(store.insert(1, unit(0, 0.9f)));  // leaning away from axis 0
  ASSERT_TRUE(store.insert(2, unit(0)));        // same direction as the query
  ASSERT_TRUE(store.insert(3, unit(5)));        // orthogonal
  auto hits = store.search(unit(0), 30);
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(hits->size(), 3u);
  EXPECT_EQ((*hits)[0].first, 2u);
  EXPECT_NEAR((*hits)[0].second, 0.0f, 1e-6);
  EXPECT_EQ((*hits)[1].first, 1u);
  EXPECT_EQ((*hits)[2].first, 3u);
  EXPECT_NEAR((*hits)[2].second, 1.0f, 1e-6);  // cosine distance of orthogonal vectors
}

TEST_F(EmbeddingsStoreTest, ThirtyNearestOfMany) {
  for (std::uint64_t id = 1; id <= 100; ++id)
    ASSERT_TRUE(store.insert(id, unit(0, float(id) / 10.0f)));
  auto hits = store.search(unit(0), 30);
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(hits->size(), 30u);
  for (size_t i = 0; i < hits->size(); ++i) EXPECT_EQ((*hits)[i].first, i + 1);
}

TEST_F(EmbeddingsStoreTest, RefusesWhatDoesNotFit) {
  ASSERT_TRUE(store.insert(7, unit(0)));
  EXPECT_FALSE(store.insert(7, unit(1)));  // the identifier is a primary key
  EXPECT_FALSE(store.insert(8, std::vector<float>(767, 1.0f)));
  EXPECT_FALSE(store.insert(9, std::vector<float>(769, 1.0f)));
  EXPECT_EQ(store.search(std::vector<float>(384, 1.0f), 30), std::nullopt);
  auto hits = store.search(unit(0), 30);
  ASSERT_TRUE(hits.has_value());
  EXPECT_EQ(hits->size(), 1u);
}

TEST_F(EmbeddingsStoreTest, DeletesEachIdentifierAndKeepsTheRest) {
  std::vector<std::uint64_t> ids(250);
  std::iota(ids.begin(), ids.end(), 1);
  for (auto id : ids) ASSERT_TRUE(store.insert(id, unit(int(id % 700))));
  ASSERT_TRUE(store.insert(251, unit(3)));
  ids.push_back(9000);  // never stored: nothing to delete, and no failure
  EXPECT_TRUE(store.remove(ids));
  EXPECT_EQ(store.lastRemoveStatements(), ids.size());
  auto hits = store.search(unit(3), 30);
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].first, 251u);
  EXPECT_EQ(store.maxId(), 251u);

  EXPECT_TRUE(store.remove({}));
  EXPECT_EQ(store.lastRemoveStatements(), 0u);
}

// vec0 plans a delete by one identifier as a lookup of its rowid and one by a list of them as
// a read of every vector: the store's delete must be of the first kind (the list is shown
// to read as the other, so that the check tells them apart).
TEST_F(EmbeddingsStoreTest, DeleteIsAnsweredByTheRowidIndex) {
  const auto plan = [&](std::string_view sql) {
    std::string detail;
    store.withConnection([&](sqlite3* db) {
      sqlite3_stmt* stmt = nullptr;
      const std::string explain = "EXPLAIN QUERY PLAN " + std::string(sql);
      if (sqlite3_prepare_v2(db, explain.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return false;
      while (sqlite3_step(stmt) == SQLITE_ROW)
        detail += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
      sqlite3_finalize(stmt);
      return true;
    });
    return detail;
  };
  // vec0's plan names its full scan "1" and its point lookup "2" after the index number.
  EXPECT_NE(plan(EmbeddingsStore::kDeleteStatement).find("INDEX 1:2"), std::string::npos)
      << plan(EmbeddingsStore::kDeleteStatement);
  EXPECT_NE(plan("DELETE FROM Embeddings WHERE id IN (?, ?)").find("INDEX 0:1"),
            std::string::npos);
}

TEST_F(EmbeddingsStoreTest, RecreatingEmptiesTheTable) {
  ASSERT_TRUE(store.insert(4, unit(0)));
  store.recreateTable();
  EXPECT_EQ(store.maxId(), 0u);
  EXPECT_TRUE(store.insert(4, unit(0)));
}

std::vector<float> randomVector(std::mt19937& rng, int width = 768) {
  std::normal_distribution<float> normal;
  std::vector<float> v(width);
  for (auto& x : v) x = normal(rng);
  return v;
}

// The store's scan against vec0's own query on the same file: the same identifiers in the
// same order and the same distances up to float rounding, on one thread and on several (a
// thread per chunk, so that a small table gets them too).
void expectSameAsVec0(EmbeddingsStore& store, std::span<const float> query, int k) {
  const auto reference = store.searchWithVec0(query, k);
  for (int threads : {1, EmbeddingsStore::kScanThreads}) {
    SCOPED_TRACE(threads);
    store.setScanThreads(threads, 1);
    const auto hits = store.search(query, k);
    ASSERT_EQ(hits.has_value(), reference.has_value());
    if (!hits) continue;
    ASSERT_EQ(hits->size(), reference->size());
    for (std::size_t i = 0; i < hits->size(); ++i) {
      EXPECT_EQ((*hits)[i].first, (*reference)[i].first) << i;
      EXPECT_NEAR((*hits)[i].second, (*reference)[i].second, 1e-5) << i;
    }
  }
}

TEST_F(EmbeddingsStoreTest, ScanAnswersAsVec0Does) {
  // Several chunks of 1,024 slots, the last one part full; deletes clear slots that later
  // inserts take again, so identifiers no longer follow the slots.
  std::mt19937 rng(5);
  for (std::uint64_t id = 1; id <= 2500; ++id) ASSERT_TRUE(store.insert(id, randomVector(rng)));
  std::vector<std::uint64_t> gone;
  for (std::uint64_t id = 3; id <= 2500; id += 7) gone.push_back(id);
  ASSERT_TRUE(store.remove(gone));
  for (std::uint64_t id = 3001; id <= 3100; ++id) ASSERT_TRUE(store.insert(id, randomVector(rng)));
  for (int q = 0; q < 5; ++q) {
    SCOPED_TRACE(q);
    const auto query = randomVector(rng);
    expectSameAsVec0(store, query, 30);
    expectSameAsVec0(store, query, 1);
  }
  // A stored vector is its own nearest, at distance 0.
  std::mt19937 again(5);
  const auto first = randomVector(again);
  store.setScanThreads(EmbeddingsStore::kScanThreads);
  const auto hits = store.search(first, 30);
  ASSERT_TRUE(hits.has_value());
  EXPECT_EQ(hits->front().first, 1u);
  EXPECT_NEAR(hits->front().second, 0.0f, 1e-6);
}

TEST_F(EmbeddingsStoreTest, EqualDistancesOrderBySmallerIdentifier) {
  // The same text stored twice gets the same vector twice; which thread meets which copy
  // first must not decide their order, nor which of them the bound of k keeps.
  std::mt19937 rng(9);
  const auto shared = randomVector(rng);
  for (std::uint64_t id = 1; id <= 2100; ++id)
    ASSERT_TRUE(store.insert(id, id % 300 == 0 ? shared : randomVector(rng)));
  for (int threads : {1, 2, EmbeddingsStore::kScanThreads}) {
    SCOPED_TRACE(threads);
    store.setScanThreads(threads, 1);
    const auto hits = store.search(shared, 3);
    ASSERT_TRUE(hits.has_value());
    ASSERT_EQ(hits->size(), 3u);
    EXPECT_EQ((*hits)[0].first, 300u);
    EXPECT_EQ((*hits)[1].first, 600u);
    EXPECT_EQ((*hits)[2].first, 900u);
  }
}

TEST_F(EmbeddingsStoreTest, VectorsWithoutADirectionAndKBeyondTheTable) {
  std::mt19937 rng(2);
  ASSERT_TRUE(store.insert(1, randomVector(rng)));
  ASSERT_TRUE(store.insert(2, std::vector<float>(768, 0.0f)));
  ASSERT_TRUE(store.insert(3, randomVector(rng)));
  const auto query = randomVector(rng);
  expectSameAsVec0(store, query, 30);
  const auto hits = store.search(query, 30);
  ASSERT_TRUE(hits.has_value());
  EXPECT_EQ(hits->size(), 3u);
}

std::vector<std::uint64_t> storedIds(EmbeddingsStore& store) {
  std::vector<std::uint64_t> ids;
  if (auto hits = store.searchWithVec0(unit(0), 100))
    for (const auto& [id, distance] : *hits) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Items' vectors in one transaction, each item all or nothing: a refused item leaves nothing
// of its own behind and takes nothing of the others' with it.
TEST_F(EmbeddingsStoreTest, WriteGroupKeepsEachItemWholeOrNotAtAll) {
  ASSERT_TRUE(store.insert(9, unit(9)));
  const std::vector<StoredVector> first = {{1, unit(1)}, {2, unit(2)}};
  const std::vector<StoredVector> clashing = {{3, unit(3)}, {9, unit(4)}};  // 9 is stored
  const std::vector<StoredVector> tooNarrow = {{5, unit(5)}, {6, std::vector<float>(767, 1.0f)}};
  const std::vector<StoredVector> last = {{7, unit(7)}};
  const std::function<bool()> writes[] = {
      [&] { return store.insertAll(first); }, [&] { return store.insertAll(clashing); },
      [&] { return store.insertAll(tooNarrow); }, [&] { return store.insertAll(last); },
      [] { return false; }};
  EXPECT_EQ(store.writeGroup(writes), (std::vector<bool>{true, false, false, true, false}));
  EXPECT_EQ(storedIds(store), (std::vector<std::uint64_t>{1, 2, 7, 9}));

  // Alone, the same: one transaction of its own.
  EXPECT_FALSE(store.insertAll(clashing));
  EXPECT_TRUE(store.insertAll({}));
  const std::vector<StoredVector> more = {{3, unit(3)}, {4, unit(4)}};
  EXPECT_TRUE(store.insertAll(more));
  EXPECT_EQ(storedIds(store), (std::vector<std::uint64_t>{1, 2, 3, 4, 7, 9}));
  EXPECT_EQ(store.maxId(), 9u);
  // The store's own scan reads the chunk as the rolled-back writes left it.
  for (const std::uint64_t id : storedIds(store)) {
    const auto hits = store.search(unit(static_cast<int>(id)), 1);
    ASSERT_TRUE(hits.has_value());
    EXPECT_EQ(hits->front().first, id);
    EXPECT_NEAR(hits->front().second, 0.0f, 1e-5);
  }
  EXPECT_TRUE(store.writeGroup({}).empty());
}

TEST(EmbeddingsStoreClosed, EveryCallFailsQuietly) {
  test::TempDir dir;
  EmbeddingsStore noPath(std::nullopt);
  EmbeddingsStore badPath(dir / "missing-folder" / "x.db");
  for (EmbeddingsStore* store : {&noPath, &badPath}) {
    EXPECT_FALSE(store->isOpen());
    EXPECT_EQ(store->maxId(), 0u);
    EXPECT_FALSE(store->insert(1, unit(0)));
    const std::vector<StoredVector> one = {{1, unit(0)}};
    EXPECT_FALSE(store->insertAll(one));
    const std::function<bool()> writes[] = {[] { return true; }};
    EXPECT_EQ(store->writeGroup(writes), std::vector<bool>{false});
    EXPECT_EQ(store->search(unit(0), 30), std::nullopt);
    const std::vector<std::uint64_t> ids = {1, 2};
    EXPECT_FALSE(store->remove(ids));
    EXPECT_TRUE(store->remove({}));
  }
}

}  // namespace
}  // namespace quillfern
