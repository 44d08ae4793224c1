// The service through which the rest of the system uses the local models.
//
// Indexing: the extracted text of one item is cut into chunks; each chunk gets the next
// running identifier, its vector goes into the vector store and the chunks go to the keyword
// index; the (identifier, chunk) pairs go back to the connector, which writes one sealed
// Indexing row per pair under the same identifier.
//
// Queries: the nearest stored chunks of a question, cosine scores of result texts against a
// question, and an answer from the local chat model. Work that must stay responsive (a
// question's embedding, a local answer) only tries its lock and gives up when it is taken;
// indexing and re-ranking wait for the embedding lock, which indexing releases after every
// chunk.
//
// Identifiers are never handed out twice: the first one lies past every identifier that the
// vector table, the Indexing table and the piece keyword rows hold. One handler is used by
// one indexing thread at a time, beside at most one thread that prepares its embeddings.
//
// Without the embedding model an online item is indexed by keywords only, as local files are,
// and remembered in the main database (KeywordOnlyItems). The first start that has the model
// flags those items in their crawl tables, so that their next crawl fetches and indexes them
// again, with vectors; their keyword rows stay until the new ones replace them.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inference/EmbeddingsStore.h"
#include "inference/LLModelError.h"
#include "inference/LlamaContext.h"
#include "inference/ReloadInferenceModelObserver.h"
#include "inference/SharedLLMContext.h"
#include "inference/TextChunking.h"
#include "runtime/QuillfernNotificationCenter.h"
#include "storage/IndexableDocument.h"
#include "storage/KeywordIndexer.h"

namespace quillfern {

// What became of one item's text.
struct IndexedText {
  std::vector<IndexablePiece> pieces;
  // Every piece reached the keyword index and, with vectors, the vector store, and indexing was
  // not cut short. False after a shutdown during the item or a failed keyword or vector write:
  // the caller leaves the item pending.
  bool stored = false;
  bool withVectors = false;  // the pieces have vectors (false: keyword-only)
  // The pieces' vectors, when indexItem was asked to leave its rows unwritten; empty otherwise.
  std::vector<StoredVector> unwrittenVectors;
};

class LLModelHandler {
 public:
  static constexpr int kSemanticNeighbours = 30;
  // The memory of online items indexed without vectors.
  static constexpr const char* kKeywordOnlyTable = "KeywordOnlyItems";

  // `store` is the vector store to use; null means the main one (EmbeddingsStore::shared()).
  // A per-conversation handler passes the conversation's store. With `resetEmbeddings` the
  // vector table is dropped and re-created before the first identifier is worked out.
  LLModelHandler(std::shared_ptr<KeywordIndexer> keywordIndexer,
                 std::shared_ptr<SharedLLMContext> sharedLLMContext, bool resetEmbeddings,
                 std::shared_ptr<EmbeddingsStore> store = nullptr,
                 QuillfernNotificationCenter* hub = nullptr);
  LLModelHandler(const LLModelHandler&) = delete;
  LLModelHandler& operator=(const LLModelHandler&) = delete;
  virtual ~LLModelHandler() = default;

  virtual void initEmbeddingDB(bool reset);
  virtual std::shared_ptr<EmbeddingsStore> embeddingsStore() const { return embeddingDB_; }
  // Empties the vector table. Identifiers go on past the Indexing and keyword rows that
  // remain.
  virtual void resetEmbeddings();

  // The (identifier, chunk) pairs of the item, in order, and whether they were stored.
  // Keyword-only indexing (local files) needs no model; without the embedding model every
  // other item is indexed keyword-only too and, when it is an online item, remembered for a
  // re-index once the model is there. Stops at the next chunk once shutdownInProgress is set;
  // what was indexed so far still reaches the keyword index, but does not count as stored.
  // With `unwritten` the keyword rows are left there instead of written (absent when there
  // are none), and the vectors in IndexedText::unwrittenVectors, for a caller that writes
  // several items in one transaction; the memory of keyword-only items is then the caller's
  // too (rememberKeywordOnly, in that transaction), and `stored` says only that indexing was
  // whole.
  virtual IndexedText indexItem(std::string_view text, const IndexableDocument& document,
                                bool keywordOnly,
                                std::optional<DocumentKeywordRows>* unwritten = nullptr);
  // Embeds the pieces of several items' texts ahead of their indexItem calls, packed into as
  // few decodes as the model allows: an item's pieces alone rarely fill one, and every decode
  // costs the workers' start and wait. indexItem takes the vectors of its text and embeds
  // whatever it does not find; the kMostPreparedTexts texts prepared last are kept, older ones
  // are forgotten. A text given several times is embedded once, and its vectors serve as many
  // indexItem calls. May run on another thread than indexItem. Stops at once on shutdown.
  static constexpr std::size_t kMostPreparedTexts = 64;
  virtual void prepareEmbeddings(std::span<const std::string_view> texts);

  // The pairs of `indexItem`.
  std::vector<IndexablePiece> indexContent(std::string_view text, const IndexableDocument& document,
                                           bool keywordOnly) {
    return indexItem(text, document, keywordOnly).pieces;
  }

  // Marks the online items listed in `items` (a table of account, table_id, id) for a new
  // fetch and index, the way each crawl table takes it; items already marked are left alone.
  // False when an update failed.
  static bool flagItemsForReindex(SqlStore& store, std::string_view items);

  // Online items indexed without vectors and not yet flagged for a re-index.
  std::int64_t keywordOnlyItemCount() const;
  // Remembers an online item stored without vectors, or forgets it once it has them; false
  // when the write failed. Local items are never remembered.
  bool rememberKeywordOnly(const IndexableDocument& document, bool keywordOnly);

  // The stored chunks nearest to the question, nearest first, at most 30. Empty at once when
  // indexing holds the embedding lock, without a model or store, or during shutdown.
  virtual std::vector<SemanticHit> semanticSearch(std::string_view question);

  // One cosine similarity per candidate, in order; 0 for a candidate without a vector. Empty
  // without a model or when the question has no vector. Waits for the embedding lock.
  virtual std::vector<double> rerank(std::string_view question,
                                     const std::vector<std::string>& candidates);

  // The vector indexing gives each of these texts, each taken as one item's only chunk (as a
  // stored piece's text is), in order; empty where a text makes no single chunk or gets no
  // vector. Absent without the embedding model or once shutting down. Waits for the embedding
  // lock, one decode at a time.
  std::optional<std::vector<EmbeddingVector>> embedAsPieces(std::span<const std::string> texts);

  // The chunks of a text and, unless keyword-only, each chunk's tokens. Keyword-only: the
  // selected pieces followed by one empty chunk, and one empty token list.
  virtual PackedChunks chunk(std::string_view text, bool keywordOnly);

  // The local chat model's answer, its pieces streamed to `onPiece`; absent at once when
  // another generation runs. Fails when the chat model is missing.
  std::expected<std::optional<std::string>, LLModelError> generateLocally(
      std::string_view prompt, const PieceCallback& onPiece);

  // Set by the application when it terminates; indexing and generation stop at their next
  // check, and connectors then skip deleting vectors.
  std::atomic<bool> shutdownInProgress{false};

  // Whole seconds since 1970 of the last start of a local answer or the last
  // "new_inference_model"; 0 for none. The crawler reads it to release an idle chat model.
  std::int64_t releaseTimer() const { return state_->releaseTimer.load(); }
  void setReleaseTimer(std::int64_t seconds) { state_->releaseTimer.store(seconds); }

  // The last identifier handed out.
  std::uint64_t currentKey() const { return currentKey_.load(); }
  std::shared_ptr<EmbeddingsStore> embeddingDB() const { return embeddingDB_; }
  std::shared_ptr<LlamaContext> embContext() const { return embContext_; }
  const std::shared_ptr<KeywordIndexer>& keywordIndexer() const { return keywordIndexer_; }
  const std::shared_ptr<SharedLLMContext>& sharedLLMContext() const { return sharedLLMContext_; }
  const std::shared_ptr<ReloadInferenceModelObserver>& reloadInfModelsObserver() const {
    return reloadInfModelsObserver_;
  }

 private:
  // What the hub's receiver may touch after the handler is gone.
  struct SharedState {
    std::atomic<std::int64_t> releaseTimer{0};
    std::atomic<bool> stampArmed{true};
  };

  std::uint64_t largestStoredIdentifier() const;
  // One vector per list, in order (empty where a list got none); absent after a shutdown.
  std::optional<std::vector<EmbeddingVector>> embedLists(std::span<const TokenList> lists);
  // The model's token lists of the chunks, in order.
  std::vector<TokenList> tokenLists(const PackedChunks& chunks);
  // The memory of keyword-only items: created when absent; with the model, its items are
  // flagged in their crawl tables and forgotten.
  void setUpKeywordOnlyMemory();

  // The chunks of a text and one vector per chunk (empty where it got none), made ahead.
  struct PreparedText {
    PackedChunks chunks;
    std::vector<EmbeddingVector> vectors;
    std::size_t takers = 1;        // the indexItem calls still to take it
    std::uint64_t generation = 0;  // which preparation of the text it is
  };

  std::shared_ptr<SharedState> state_ = std::make_shared<SharedState>();
  std::shared_ptr<ReloadInferenceModelObserver> reloadInfModelsObserver_;
  std::shared_ptr<KeywordIndexer> keywordIndexer_;
  std::shared_ptr<SharedLLMContext> sharedLLMContext_;
  std::shared_ptr<LlamaContext> embContext_;  // fixed at construction; absent without a model
  std::shared_ptr<EmbeddingsStore> embeddingDB_;
  std::atomic<std::uint64_t> currentKey_{1};
  // Filled by prepareEmbeddings, taken by indexItem; under preparedMutex_. The order is that
  // of preparation, for forgetting the oldest texts not yet taken.
  std::mutex preparedMutex_;
  std::map<std::string, PreparedText, std::less<>> prepared_;
  // (text, generation): an entry whose text was taken, or prepared again since, is stale.
  std::deque<std::pair<std::string, std::uint64_t>> preparedOrder_;
  std::uint64_t preparedGeneration_ = 0;
};

}  // namespace quillfern
