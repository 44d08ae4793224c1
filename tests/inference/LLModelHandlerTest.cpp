// Indexing, semantic search, re-ranking and local answers over real stores and fixture
// models.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "inference/LLModelHandler.h"
#include "runtime/Clock.h"
#include "runtime/MainQueue.h"
#include "storage/SqlStore.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TinyModels.h"

namespace quillfern {
namespace {

const char* kTopics[] = {"invoice", "budget", "meeting", "supplier", "contract", "holiday",
                         "report",  "travel", "server",  "release",  "customer", "garden"};

// `sentences` sentences of about 60 characters, each naming two topics.
std::string document(int sentences) {
  std::string text;
  for (int i = 0; i < sentences; ++i) {
    text += "The " + std::string(kTopics[i % 12]) + " for week " + std::to_string(i) +
            " mentions the " + kTopics[(i * 7 + 3) % 12] + " again and more. ";
  }
  return text;
}

IndexableDocument doc(std::string id, std::int32_t table = 1) {
  IndexableDocument d;
  d.id = std::move(id);
  d.account = "D142FC48-4D94-4E09-B888-113495A4874A";
  d.table_id = table;
  d.title = "Notes";
  d.metadata.type = DocumentMetadataType::file;
  return d;
}

class LLModelHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = SqlStore::open(dir / "quillfern.db");
    ASSERT_TRUE(opened.has_value());
    sql = *opened;
    indexer = std::make_shared<KeywordIndexer>(sql, ContentKey::none());
    vectors = std::make_shared<EmbeddingsStore>(dir / "quillfern_embeddings.db");
  }

  std::shared_ptr<SharedLLMContext> models(bool withEmbedder = true, int64_t nPredict = 8) {
    auto options = test::tinyEmbeddingOptions(hub, withEmbedder);
    options.chatConfig = test::tinyChatConfig();
    options.chatConfig.n_ctx = 512;
    options.chatConfig.n_predict = nPredict;
    return SharedLLMContext::make(options);
  }
  std::unique_ptr<LLModelHandler> handler(std::shared_ptr<SharedLLMContext> shared,
                                          bool reset = false,
                                          std::shared_ptr<EmbeddingsStore> store = nullptr) {
    return std::make_unique<LLModelHandler>(indexer, std::move(shared), reset,
                                            store ? store : vectors, &hub);
  }
  std::set<std::uint64_t> chunkKeywordIds(const std::string& item) {
    std::set<std::uint64_t> ids;
    for (const auto& id :
         sql->queryStrings("SELECT id FROM ChunkKeywords WHERE metadata_id = ?", {item}))
      ids.insert(std::stoull(id));
    return ids;
  }

  test::TempDir dir;
  QuillfernNotificationCenter hub;
  std::shared_ptr<SqlStore> sql;
  std::shared_ptr<KeywordIndexer> indexer;
  std::shared_ptr<EmbeddingsStore> vectors;
};

TEST_F(LLModelHandlerTest, IndexedPiecesShareTheirIdentifiers) {
  auto h = handler(models());
  EXPECT_EQ(h->currentKey(), 0u);
  const auto pairs = h->indexContent(document(100), doc("file-1"), false);
  ASSERT_GE(pairs.size(), 2u);  // 100 sentences do not fit one embedding batch
  std::set<std::uint64_t> pairIds;
  for (size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(pairs[i].first, i + 1);  // consecutive from 1
    EXPECT_FALSE(pairs[i].second.empty());
    pairIds.insert(pairs[i].first);
  }
  EXPECT_EQ(vectors->maxId(), pairs.size());
  const auto keywordIds = chunkKeywordIds("file-1");
  EXPECT_FALSE(keywordIds.empty());
  EXPECT_TRUE(std::includes(pairIds.begin(), pairIds.end(), keywordIds.begin(), keywordIds.end()));
  EXPECT_EQ(indexer->searchDocuments("supplier", {}).size(), 1u);

  // A stored piece is its own nearest neighbour: pieces and questions share one layout.
  const auto hits = h->semanticSearch(pairs[1].second);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits.front().first, pairs[1].first);
  EXPECT_NEAR(hits.front().second, 0.0f, 1e-4);
  EXPECT_LE(hits.size(), 30u);
}

TEST_F(LLModelHandlerTest, PreparedTextsAreIndexedWithoutTheModelAndARepeatedOneServesEachItem) {
  auto shared = models();
  auto h = handler(shared);
  const std::string a = "The lantern report names the orchard.";
  const std::string b = "The harbour ledger names the copper compass.";
  const std::string_view texts[] = {a, b, a};
  h->prepareEmbeddings(texts);

  // With the model held elsewhere, an item that had to embed or tokenize would wait.
  std::unique_lock model(shared->embeddingModelLock());
  auto indexed = std::async(std::launch::async, [&] {
    std::vector<IndexedText> out;
    out.push_back(h->indexItem(a, doc("a-1"), false));
    out.push_back(h->indexItem(b, doc("b"), false));
    out.push_back(h->indexItem(a, doc("a-2"), false));
    return out;
  });
  const bool waited = indexed.wait_for(std::chrono::seconds(20)) != std::future_status::ready;
  model.unlock();
  EXPECT_FALSE(waited) << "an item embedded its text again";
  const auto items = indexed.get();
  for (const auto& item : items) {
    EXPECT_TRUE(item.stored);
    EXPECT_TRUE(item.withVectors);
    EXPECT_EQ(item.pieces.size(), 1u);
  }
  EXPECT_EQ(vectors->maxId(), 3u);
  // Both items of the repeated text have its vector: each is the other's nearest.
  const auto hits = h->semanticSearch(a);
  ASSERT_GE(hits.size(), 2u);
  const std::set<std::uint64_t> nearest{hits[0].first, hits[1].first};
  EXPECT_EQ(nearest, (std::set<std::uint64_t>{items[0].pieces[0].first, items[2].pieces[0].first}));
  EXPECT_NEAR(hits[1].second, 0.0f, 1e-4);

  // Once taken by all, a text is embedded anew.
  model.lock();
  auto again = std::async(std::launch::async, [&] { return h->indexItem(a, doc("a-3"), false); });
  EXPECT_EQ(again.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  model.unlock();
  EXPECT_TRUE(again.get().stored);

  // Prepared and taken again and again, as in a crawl of many equal texts, a text is not
  // forgotten for the records of its earlier preparations.
  const std::string_view pair[] = {a, b};
  for (int i = 0; i < static_cast<int>(LLModelHandler::kMostPreparedTexts); ++i) {
    h->prepareEmbeddings(pair);
    const std::string n = std::to_string(i);
    ASSERT_TRUE(h->indexItem(a, doc("a-round-" + n), false).stored);
    ASSERT_TRUE(h->indexItem(b, doc("b-round-" + n), false).stored);
  }
  h->prepareEmbeddings(pair);
  model.lock();
  auto repeated = std::async(std::launch::async, [&] {
    return h->indexItem(a, doc("a-4"), false).stored && h->indexItem(b, doc("b-2"), false).stored;
  });
  const bool forgotten = repeated.wait_for(std::chrono::seconds(20)) != std::future_status::ready;
  model.unlock();
  EXPECT_FALSE(forgotten) << "a text prepared again was forgotten";
  EXPECT_TRUE(repeated.get());
}

TEST_F(LLModelHandlerTest, EmptyTextIsOnePieceOfSpecialTokens) {
  auto h = handler(models());
  const auto pairs = h->indexContent("", doc("empty"), false);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0], IndexablePiece(1, ""));
  EXPECT_EQ(vectors->maxId(), 1u);
}

TEST_F(LLModelHandlerTest, IdentifiersStartPastEveryTable) {
  sql->upsertIndexingEntry({41, "A", 1, 0, "old", 0, "sealed"});
  ASSERT_TRUE(vectors->insert(12, std::vector<float>(768, 0.5f)));
  EXPECT_EQ(handler(models())->currentKey(), 41u);

  IndexableDocument other = doc("other");
  ASSERT_TRUE(sql->upsertChunkKeywords(57, other, {"kept"}));
  auto h = handler(models());
  EXPECT_EQ(h->currentKey(), 57u);
  EXPECT_EQ(h->indexContent(document(2), doc("new"), false).front().first, 58u);

  // Reset empties only the vector table; the surviving rows keep their identifiers.
  h->resetEmbeddings();
  EXPECT_EQ(vectors->maxId(), 0u);
  EXPECT_EQ(h->currentKey(), 58u);  // the new piece has its keyword rows
  auto reset = handler(models(), true);
  EXPECT_EQ(vectors->maxId(), 0u);
  EXPECT_GE(reset->currentKey(), 57u);
}

TEST_F(LLModelHandlerTest, KeywordOnlyIndexingNeedsNoModel) {
  auto shared = models(false);
  auto h = handler(shared);
  const std::string text = "Alpha beta gamma delta here. Second sentence with words.";
  const auto pairs = h->indexContent(text, doc("local-1"), true);
  for (const auto& [id, piece] : pairs)  // as the connector does
    sql->upsertIndexingEntry({id, "A", 1, 0, "local-1", 0, piece});
  // One piece of two sentences, then the empty closing chunk.
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].first, 1u);
  EXPECT_EQ(pairs[1], IndexablePiece(2, ""));
  EXPECT_EQ(vectors->maxId(), 0u);
  EXPECT_EQ(chunkKeywordIds("local-1"), std::set<std::uint64_t>{1});
  EXPECT_EQ(indexer->searchDocuments("gamma", {}).size(), 1u);

  // Vectors stay off without the model; an online item is indexed by its keywords.
  const auto online = h->indexItem(text, doc("mail-1", 3), false);
  EXPECT_TRUE(online.stored);
  EXPECT_FALSE(online.withVectors);
  ASSERT_EQ(online.pieces.size(), 2u);
  EXPECT_EQ(chunkKeywordIds("mail-1"), std::set<std::uint64_t>{3});
  EXPECT_TRUE(h->semanticSearch("gamma").empty());
  EXPECT_TRUE(h->rerank("gamma", {"gamma"}).empty());

  // After a restart the stored pieces' identifiers are not handed out again (the closing empty
  // chunk of mail-1 was never stored).
  EXPECT_EQ(handler(shared)->indexContent(text, doc("local-2"), true).front().first, 4u);
}

TEST_F(LLModelHandlerTest, KeywordOnlyChunksEndWithAnEmptyOne) {
  auto h = handler(models());
  const auto chunks =
      h->chunk("Three words here. " + std::string(300, 'q') + " x. Four words are here.", true);
  EXPECT_EQ(chunks.chunks.size(), 2u + 1u);  // two kept pieces and the empty one
  EXPECT_EQ(chunks.chunks.back(), "");
  EXPECT_EQ(chunks.tokens.size(), 1u);
  EXPECT_TRUE(chunks.tokens.front().empty());
}

// Stops the handler after its first stored vector, as the application does when it quits.
class StoppingStore : public EmbeddingsStore {
 public:
  using EmbeddingsStore::EmbeddingsStore;
  bool insert(std::uint64_t id, std::span<const float> vector) override {
    if (handler) handler->shutdownInProgress = true;
    return EmbeddingsStore::insert(id, vector);
  }
  LLModelHandler* handler = nullptr;
};

TEST_F(LLModelHandlerTest, ShutdownEndsIndexingAtTheNextChunk) {
  auto store = std::make_shared<StoppingStore>(dir / "stopping.db");
  auto h = handler(models(), false, store);
  store->handler = h.get();
  const auto indexed = h->indexItem(document(60), doc("long"), false);
  ASSERT_EQ(indexed.pieces.size(), 1u);
  EXPECT_EQ(chunkKeywordIds("long"), std::set<std::uint64_t>{1});  // what was indexed is kept
  EXPECT_FALSE(indexed.stored);  // but the item is not whole: the connector keeps it pending
  EXPECT_TRUE(h->semanticSearch("invoice").empty());
}

// An online item indexed without the model is remembered; the first start with the model flags
// it for its next crawl without touching its keyword rows, and forgets it.
TEST_F(LLModelHandlerTest, KeywordOnlyItemsAreFlaggedOnceTheModelIsThere) {
  const std::string account = doc("").account;
  struct Row {
    std::int32_t table;
    const char* insert;
    const char* flagged;  // what shows the flag
  };
  const Row rows[] = {
      {3, "INSERT INTO GoogleMail(id, account, modified, status) VALUES (?, ?, 0, 2)",
       "SELECT id FROM GoogleMail WHERE id = ? AND status = 1 AND recrawl = 0"},
      {4,
       "INSERT INTO DropboxFile(id, account, name, rev, modified, status) "
       "VALUES (?, ?, 'n', 'r', 0, 2)",
       "SELECT id FROM DropboxFile WHERE id = ? AND status = 1"},
      {5,
       "INSERT INTO SlackChannel(id, account, name, teamId, source, modified, status) "
       "VALUES (?, ?, 'n', 't', 0, 5, 2)",
       "SELECT id FROM SlackChannel WHERE id = ? AND recrawl = 1"},
      {8, "INSERT INTO GoogleCalendar(id, account, modified, status) VALUES (?, ?, 0, 2)",
       "SELECT id FROM GoogleCalendar WHERE id = ? AND recrawl = 1"},
  };
  {
    auto without = handler(models(false));
    for (const auto& row : rows) {
      const std::string id = "item-" + std::to_string(row.table);
      ASSERT_TRUE(sql->execute(row.insert, {id, account})) << row.insert;
      ASSERT_TRUE(
          without->indexItem("Zebra quartz harbour notes.", doc(id, row.table), false).stored);
    }
    // A local file is no online item: nothing to fetch again.
    without->indexItem("Zebra quartz harbour notes.", doc("local", 1), false);
    EXPECT_EQ(without->keywordOnlyItemCount(), 4);
    // A later start still without the model flags nothing.
    EXPECT_EQ(handler(models(false))->keywordOnlyItemCount(), 4);
    for (const auto& row : rows)
      EXPECT_TRUE(sql->queryStrings(row.flagged, {"item-" + std::to_string(row.table)}).empty());
  }
  auto with = handler(models());
  EXPECT_EQ(with->keywordOnlyItemCount(), 0);
  for (const auto& row : rows) {
    const std::string id = "item-" + std::to_string(row.table);
    SCOPED_TRACE(id);
    EXPECT_EQ(sql->queryStrings(row.flagged, {id}).size(), 1u);
    EXPECT_FALSE(chunkKeywordIds(id).empty());  // still found until the re-index replaces them
  }
  EXPECT_EQ(indexer->searchDocuments("zebra", {}).size(), 5u);
  // Indexed with vectors, an item is not remembered again.
  EXPECT_TRUE(with->indexItem("Zebra quartz harbour notes.", doc("item-3", 3), false).withVectors);
  EXPECT_EQ(with->keywordOnlyItemCount(), 0);
}

TEST_F(LLModelHandlerTest, QuestionDuringIndexingGetsNothingAtOnce) {
  auto shared = models();
  auto h = handler(shared);
  h->indexContent(document(4), doc("file"), false);
  ASSERT_FALSE(h->semanticSearch("invoice").empty());

  std::atomic<bool> holding{false}, done{false};
  std::thread indexing([&] {
    std::lock_guard busy(shared->embeddingModelLock());
    holding = true;
    while (!done) std::this_thread::yield();
  });
  while (!holding) std::this_thread::yield();
  EXPECT_TRUE(h->semanticSearch("invoice").empty());
  done = true;
  indexing.join();
  EXPECT_FALSE(h->semanticSearch("invoice").empty());
}

TEST_F(LLModelHandlerTest, RerankScoresByCosine) {
  auto h = handler(models());
  EXPECT_TRUE(h->rerank("budget", {}).empty());
  std::string tooLong;
  for (int i = 0; i < 600; ++i) tooLong += "word ";
  const auto scores =
      h->rerank("The budget meeting", {"The budget meeting", tooLong, "Garden travel plans"});
  ASSERT_EQ(scores.size(), 3u);
  EXPECT_NEAR(scores[0], 1.0, 1e-6);
  EXPECT_EQ(scores[1], 0.0);  // more than one batch of tokens: no vector
  EXPECT_GT(scores[2], -1.0);
  EXPECT_LT(scores[2], 1.0 - 1e-6);
}

TEST_F(LLModelHandlerTest, LocalAnswerStreamsAndStops) {
  ScopedClock clock(std::make_shared<ManualClock>(1'800'000'000.0));
  auto h = handler(models(true, 5));
  std::vector<std::pair<bool, std::string>> calls;
  auto answer = h->generateLocally("Tell me.", [&](bool more, const std::string& piece) {
    calls.emplace_back(more, piece);
    return true;
  });
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->has_value());
  EXPECT_FALSE(calls.empty());
  EXPECT_LE(calls.size(), 5u);
  EXPECT_EQ(h->releaseTimer(), 1'800'000'000);
  EXPECT_TRUE(h->sharedLLMContext()->runningStatus());

  int stopAfter = 0;
  auto stopped =
      h->generateLocally("Again.", [&](bool, const std::string&) { return ++stopAfter < 2; });
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(stopAfter, 2);
}

TEST_F(LLModelHandlerTest, SecondConcurrentAnswerGivesUpAtOnce) {
  auto shared = models();
  auto h = handler(shared);
  std::atomic<bool> holding{false}, done{false};
  std::thread first([&] {
    std::lock_guard busy(shared->inferenceModelLock());
    holding = true;
    while (!done) std::this_thread::yield();
  });
  while (!holding) std::this_thread::yield();
  bool called = false;
  auto second = h->generateLocally("Hello", [&](bool, const std::string&) {
    called = true;
    return true;
  });
  done = true;
  first.join();
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());
  EXPECT_FALSE(called);
  EXPECT_FALSE(shared->runningStatus());  // it did not even try to load
}

TEST_F(LLModelHandlerTest, MissingChatModelFailsUntilReleased) {
  auto options = test::tinyEmbeddingOptions(hub);
  options.chatConfig.modelPath = (dir / "absent.gguf").string();
  auto shared = SharedLLMContext::make(options);
  auto h = handler(shared);
  const auto ignore = [](bool, const std::string&) { return true; };
  for (int i = 0; i < 2; ++i) {
    auto answer = h->generateLocally("Hi", ignore);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), (LLModelError{LLModelError::Kind::MissingInferenceModel,
                                            "Llama-3.2-3B-Instruct.Q4_K_S.gguf"}));
  }
  EXPECT_TRUE(shared->runningStatus());
  shared->releaseInferenceModel();
  EXPECT_FALSE(shared->runningStatus());
  // The lock is free again after a failure.
  EXPECT_TRUE(shared->inferenceModelLock().try_lock());
  shared->inferenceModelLock().unlock();
}

TEST_F(LLModelHandlerTest, NewModelEventStampsTheReleaseTimer) {
  ScopedClock clock(std::make_shared<ManualClock>(1'900'000'000.0));
  auto h = handler(models(false));
  EXPECT_EQ(h->releaseTimer(), 0);
  hub.post("new_inference_model", std::string("assistant-window"));
  EXPECT_EQ(h->releaseTimer(), 0);  // the stamp runs on the main queue
  drainMainQueue();
  EXPECT_EQ(h->releaseTimer(), 1'900'000'000);
}

}  // namespace
}  // namespace quillfern
