// Searches read the last committed rows while a writer holds the store: they never wait for
// its lock or its open transaction.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "storage/KeywordIndexer.h"
#include "tests/storage/StoreFixture.h"

namespace quillfern {
namespace {

// Long enough for any search on a loaded machine, short enough to fail instead of hanging.
constexpr auto kPatience = std::chrono::seconds(20);

std::set<std::string> idsOfResults(const std::vector<KeywordResult>& results) {
  std::set<std::string> out;
  for (const auto& r : results) out.insert(r.id);
  return out;
}

class SqlStoreReadsTest : public test::StoreTest {
 protected:
  void SetUp() override {
    test::StoreTest::SetUp();
    indexer_ = std::make_unique<KeywordIndexer>(store_, ContentKey::none());
  }

  // A document with one piece (identifier `piece`) and its Indexing row.
  void write(const std::string& id, uint64_t piece, const std::string& text) {
    IndexableDocument d;
    d.id = id;
    d.account = "ACCOUNT";
    d.source = 1;
    d.table_id = 2;
    d.metadata.type = DocumentMetadataType::file;
    d.timestamp = 1709294400.0;
    ASSERT_FALSE(indexer_->indexDocument(text, d, {{piece, text}}).empty()) << id;
    ASSERT_TRUE(store_->upsertIndexingEntry({piece, "ACCOUNT", 2, 1, id, 0, "sealed " + id}));
  }

  std::unique_ptr<KeywordIndexer> indexer_;
};

TEST_F(SqlStoreReadsTest, SearchesSeeCommittedRowsWhileAWriterHoldsTheStore) {
  write("committed", 10, "The quarterly budget review of the observatory telescope.");

  std::promise<void> held;
  std::promise<void> searched;
  std::atomic<bool> searchesEndedFirst{false};
  std::jthread writer([&] {
    // An open transaction with a second document in it, and the store's lock held on top.
    ASSERT_TRUE(store_->execute("BEGIN IMMEDIATE"));
    write("uncommitted", 20, "Another quarterly budget review of the observatory telescope.");
    store_->queryRows("SELECT 1", {}, [&](const Statement&) {
      held.set_value();
      searchesEndedFirst = searched.get_future().wait_for(kPatience) == std::future_status::ready;
      return false;
    });
    store_->execute("COMMIT");
  });
  ASSERT_EQ(held.get_future().wait_for(kPatience), std::future_status::ready);

  const std::set<std::string> committed{"committed"};
  const auto documents = indexer_->searchDocuments("budget telescope", {});
  SearchFilters byType;
  byType.types = std::vector<DocumentMetadataType>{DocumentMetadataType::file};
  const auto filtered = indexer_->searchDocuments("budget telescope", byType);
  const auto pieces = indexer_->searchChunks("budget telescope", documents);
  DocumentSet seen;
  DocumentPieceIds pieceIds;
  const std::vector<std::string> ids{"committed", "uncommitted"};
  const std::vector<std::string> accounts{"ACCOUNT", "ACCOUNT"};
  store_->indexIdsByDocument(ids, accounts, 100, seen, pieceIds);
  const auto window = store_->getIndexWindow(10, 20);
  searched.set_value();
  writer.join();

  EXPECT_TRUE(searchesEndedFirst) << "a search waited for the writer";
  EXPECT_EQ(idsOfResults(documents), committed);
  EXPECT_EQ(idsOfResults(filtered), committed);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces.begin()->first.id, "committed");
  ASSERT_EQ(pieceIds.size(), 1u);
  EXPECT_EQ(pieceIds.begin()->second, std::vector<uint64_t>{10});
  ASSERT_TRUE(window.entry.has_value());
  EXPECT_EQ(window.entry->metadata_id, "committed");
  EXPECT_TRUE(window.neighbours.empty()) << "piece 20 is not committed yet";

  // Once committed, the second document is found as well.
  EXPECT_EQ(idsOfResults(indexer_->searchDocuments("budget telescope", {})),
            (std::set<std::string>{"committed", "uncommitted"}));
}

TEST_F(SqlStoreReadsTest, SearchesWhileAWriterIndexesNewWordsFindEveryCommittedDocument) {
  write("first", 1, "Heliotrope gardens bloom beside the old observatory.");
  constexpr int kDocuments = 150;
  std::atomic<int> committed{0};
  std::jthread writer([&] {
    for (int i = 0; i < kDocuments; ++i) {
      // New words in every document, so the vocabulary grows under the searches.
      write("doc" + std::to_string(i), 100 + i,
            "Heliotrope observatory entry zq" + std::to_string(i) + "x wordling" +
                std::to_string(i) + " catalogue.");
      committed = i + 1;
    }
  });
  int rounds = 0;
  while (committed < kDocuments) {
    const int before = committed;
    const auto found = idsOfResults(indexer_->searchDocuments("heliotrope observatory", {}));
    ASSERT_TRUE(found.contains("first"));
    // Every document committed before the search began is in its result.
    for (int i = 0; i < before; ++i) ASSERT_TRUE(found.contains("doc" + std::to_string(i))) << i;
    ++rounds;
  }
  writer.join();
  EXPECT_EQ(idsOfResults(indexer_->searchDocuments("heliotrope observatory", {})).size(),
            static_cast<size_t>(kDocuments + 1));
  RecordProperty("search rounds", rounds);
}

}  // namespace
}  // namespace quillfern
