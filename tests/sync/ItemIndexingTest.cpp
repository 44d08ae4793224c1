// Index steps left to the fetch loop and written in groups, on a real store and the tiny
// embedding model: an item indexed again keeps only the pieces of its latest text, in its
// Indexing rows and its vectors, whether its earlier pieces were written in an earlier group or
// earlier in the same one.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "inference/LLModelHandler.h"
#include "storage/KeywordIndexer.h"
#include "storage/SqlStore.h"
#include "sync/ItemIndexing.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TinyModels.h"

namespace quillfern {
namespace {
namespace item_indexing_test {

constexpr const char* kAccount = "8E0A3B52-6C1D-4F27-9B8E-2D4C6A1F3E57";
constexpr std::int32_t kTable = 3;

class ItemIndexingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = *SqlStore::open(dir / "quillfern.db");
    vectors = std::make_shared<EmbeddingsStore>(dir / "quillfern_embeddings.db");
    auto keywords = std::make_shared<KeywordIndexer>(store, ContentKey::none());
    handler = test::tinyEmbeddingHandler(std::move(keywords), vectors, hub);
    ASSERT_NE(handler->embContext(), nullptr);
  }

  // Indexes (item, text) pairs as one group of the fetch loop; the steps of those indexed.
  std::vector<IndexStep> indexTogether(const std::vector<std::pair<std::string, std::string>>& items) {
    std::vector<IndexStep> steps(items.size(), IndexStep::notStored);
    std::vector<DeferredItem> deferred;
    for (std::size_t i = 0; i < items.size(); ++i) {
      IndexableDocument document;
      document.id = items[i].first;
      document.account = kAccount;
      document.table_id = kTable;
      document.title = "Title " + items[i].first;
      IndexRows rows{kAccount, kTable, 0, items[i].first};
      deferred.push_back(deferIndexStep(store, handler, ContentKey::none(), items[i].second,
                                        document, rows, [&steps, i](IndexStep step) {
                                          steps[i] = step;
                                          return FetchOutcome::fetched;
                                        }));
    }
    std::vector<std::string_view> texts;
    for (const auto& item : deferred) texts.push_back(item.text);
    embeddingAhead(handler)(texts);
    finishItems(deferred, writingTogether(store), vectorsTogether(handler));
    return steps;
  }

  std::vector<std::uint64_t> pieces(const std::string& item) {
    std::vector<std::uint64_t> ids;
    store->queryRows("SELECT id FROM Indexing WHERE metadata_id = ? ORDER BY id", {item},
                     [&](const Statement& row) {
                       ids.push_back(row.uint64(0));
                       return true;
                     });
    return ids;
  }

  std::set<std::uint64_t> allPieces() {
    std::set<std::uint64_t> ids;
    store->queryRows("SELECT id FROM Indexing", {}, [&](const Statement& row) {
      ids.insert(row.uint64(0));
      return true;
    });
    return ids;
  }

  std::set<std::uint64_t> storedVectors() {
    std::set<std::uint64_t> ids;
    const std::vector<float> probe(EmbeddingsStore::kEmbeddingDimensions, 0.5f);
    for (const auto& hit : vectors->search(probe, 1000).value_or(std::vector<SemanticHit>{}))
      ids.insert(hit.first);
    return ids;
  }

  test::TempDir dir;
  QuillfernNotificationCenter hub;
  std::shared_ptr<SqlStore> store;
  std::shared_ptr<EmbeddingsStore> vectors;
  std::shared_ptr<LLModelHandler> handler;
};

std::string text(const std::string& words, int sentences) {
  std::string s;
  for (int i = 0; i < sentences; ++i)
    s += "The " + words + " crossed the quartz harbour " + std::to_string(i) + " at dawn. ";
  return s;
}

TEST_F(ItemIndexingTest, AGroupReplacesEarlierPiecesOfEveryItemItWrites) {
  ASSERT_EQ(indexTogether({{"a", text("zebra", 1)}, {"b", text("lantern", 2)},
                           {"c", text("meadow", 1)}}),
            std::vector<IndexStep>(3, IndexStep::indexed));
  const auto a1 = pieces("a"), b1 = pieces("b"), c1 = pieces("c");
  ASSERT_FALSE(a1.empty());
  ASSERT_FALSE(b1.empty());

  // a twice in one group, after another item: its second text replaces the pieces its first
  // wrote just before, which the group had not stored when it looked its items up.
  ASSERT_EQ(indexTogether({{"b", text("river", 1)}, {"a", text("orchard", 2)},
                           {"d", text("copper", 1)}, {"a", text("compass", 1)}}),
            std::vector<IndexStep>(4, IndexStep::indexed));
  const auto a2 = pieces("a"), b2 = pieces("b"), d2 = pieces("d");
  EXPECT_EQ(pieces("c"), c1);  // not in the group: untouched
  ASSERT_FALSE(a2.empty());
  ASSERT_FALSE(b2.empty());
  ASSERT_FALSE(d2.empty());
  // Written after b and d in the group, so only pieces newer than theirs are a's.
  EXPECT_GT(a2.front(), d2.back());
  EXPECT_GT(d2.front(), b2.back());
  EXPECT_GT(b2.front(), std::max(a1.back(), b1.back()));
  // One row per piece of the latest texts, each with its vector and no other vector left.
  EXPECT_EQ(allPieces().size(), a2.size() + b2.size() + c1.size() + d2.size());
  EXPECT_EQ(storedVectors(), allPieces());
}

}  // namespace item_indexing_test
}  // namespace
}  // namespace quillfern
