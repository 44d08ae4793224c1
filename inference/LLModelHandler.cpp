#include "inference/LLModelHandler.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <span>

#include "core/CrawlStatus.h"
#include "core/SourceTable.h"
#include "runtime/Clock.h"
#include "runtime/MainQueue.h"
#include "storage/PieceIdentifiers.h"
#include "storage/SqlStore.h"

namespace quillfern {

namespace {

// How a keyword-only item is flagged so that its next crawl indexes it again. Items fetched
// from a queue of pending rows go back to pending: their rows, pieces and keywords stay until
// the new ones replace them. Calendar events and Slack channels are indexed from their listing,
// which re-reads a row marked for recrawl.
struct ReindexFlag {
  SourceTable table;
  bool recrawl;
};
constexpr ReindexFlag kReindexFlags[] = {
    {SourceTable::GoogleFile, false},    {SourceTable::GoogleMail, false},
    {SourceTable::DropboxFile, false},   {SourceTable::SlackChannel, true},
    {SourceTable::MicrosoftFile, false}, {SourceTable::MicrosoftMail, false},
    {SourceTable::GoogleCalendar, true}, {SourceTable::MicrosoftCalendar, true},
    {SourceTable::TeamsMessage, false},  {SourceTable::BoxFile, false},
};

bool isOnlineTable(std::int32_t tableID) {
  const auto table = sourceTableFromCode(tableID);
  return table && *table != SourceTable::LocalFile;
}

}  // namespace

LLModelHandler::LLModelHandler(std::shared_ptr<KeywordIndexer> keywordIndexer,
                               std::shared_ptr<SharedLLMContext> sharedLLMContext,
                               bool resetEmbeddings, std::shared_ptr<EmbeddingsStore> store,
                               QuillfernNotificationCenter* hub)
    : reloadInfModelsObserver_(std::make_shared<ReloadInferenceModelObserver>()),
      keywordIndexer_(std::move(keywordIndexer)),
      sharedLLMContext_(std::move(sharedLLMContext)),
      embeddingDB_(store ? std::move(store) : EmbeddingsStore::shared()) {
  (hub ? hub : &QuillfernNotificationCenter::shared())
      ->addObserver(reloadInfModelsObserver_, ReloadInferenceModelObserver::kEventName);
  initEmbeddingDB(resetEmbeddings);
  if (sharedLLMContext_) embContext_ = sharedLLMContext_->tokenEmbeddingModel();
  setUpKeywordOnlyMemory();

  // A new model file counts as use: the crawler keeps it loaded for the idle period.
  std::weak_ptr<SharedState> weak = state_;
  reloadInfModelsObserver_->onChange([weak] {
    auto state = weak.lock();
    if (!state || !state->stampArmed.exchange(false)) return;
    postToMain([weak] {
      if (auto state = weak.lock()) {
        state->releaseTimer.store(currentClock()->nowSeconds());
        state->stampArmed.store(true);
      }
    });
  });
}

std::uint64_t LLModelHandler::largestStoredIdentifier() const {
  std::uint64_t largest = embeddingDB_ ? embeddingDB_->maxId() : 0;
  if (keywordIndexer_ && keywordIndexer_->sqlStore())
    largest = std::max(largest, largestPieceIdentifier(*keywordIndexer_->sqlStore()));
  return largest;
}

void LLModelHandler::setUpKeywordOnlyMemory() {
  SqlStore* store = keywordIndexer_ ? keywordIndexer_->sqlStore().get() : nullptr;
  if (!store) return;
  const std::string memory = kKeywordOnlyTable;
  store->execute("CREATE TABLE IF NOT EXISTS " + memory +
                 "(account TEXT NOT NULL, table_id INTEGER NOT NULL, id TEXT NOT NULL, "
                 "PRIMARY KEY (account, table_id, id))");
  if (!embContext_) return;
  // Forgotten only once every table took its flags; a failed update tries again next start.
  if (flagItemsForReindex(*store, memory)) store->execute("DELETE FROM " + memory);
}

bool LLModelHandler::flagItemsForReindex(SqlStore& store, std::string_view items) {
  const std::string listed(items);
  bool flagged = true;
  for (const auto& [table, recrawl] : kReindexFlags) {
    const std::string name(tableName(table));
    const std::string set =
        recrawl ? "recrawl = 1" : "status = " + std::to_string(CrawlStatus::kPending);
    const std::string only =
        recrawl ? "recrawl IS NOT 1 AND "
                : "status = " + std::to_string(CrawlStatus::kIndexed) + " AND ";
    flagged = store.execute("UPDATE " + name + " SET " + set + " WHERE " + only +
                                "EXISTS (SELECT 1 FROM " + listed + " k WHERE k.table_id = ? " +
                                "AND k.account = " + name + ".account AND k.id = " + name + ".id)",
                            {code(table)}) &&
              flagged;
  }
  return flagged;
}

bool LLModelHandler::rememberKeywordOnly(const IndexableDocument& document, bool keywordOnly) {
  SqlStore* store = keywordIndexer_ ? keywordIndexer_->sqlStore().get() : nullptr;
  if (!store || !isOnlineTable(document.table_id)) return true;
  const SqlValues key{document.account, document.table_id, document.id};
  if (keywordOnly) {
    return store->execute(std::string("INSERT OR IGNORE INTO ") + kKeywordOnlyTable +
                              "(account, table_id, id) VALUES (?, ?, ?)",
                          key);
  }
  return store->execute(std::string("DELETE FROM ") + kKeywordOnlyTable +
                            " WHERE account = ? AND table_id = ? AND id = ?",
                        key);
}

std::int64_t LLModelHandler::keywordOnlyItemCount() const {
  SqlStore* store = keywordIndexer_ ? keywordIndexer_->sqlStore().get() : nullptr;
  if (!store) return 0;
  std::int64_t n = 0;
  store->queryRows(std::string("SELECT count(*) FROM ") + kKeywordOnlyTable, {},
                   [&](const Statement& row) {
                     n = row.int64(0);
                     return false;
                   });
  return n;
}

void LLModelHandler::initEmbeddingDB(bool reset) {
  if (reset && embeddingDB_) embeddingDB_->recreateTable();
  currentKey_.store(largestStoredIdentifier());
}

void LLModelHandler::resetEmbeddings() {
  if (embeddingDB_) embeddingDB_->recreateTable();
  // Pieces that only have keyword and Indexing rows keep their identifiers, and so do those
  // handed out already whose rows are still on their way: the identifier only ever grows.
  const std::uint64_t stored = largestStoredIdentifier();
  std::uint64_t current = currentKey_.load();
  while (current < stored && !currentKey_.compare_exchange_weak(current, stored)) {
  }
}

PackedChunks LLModelHandler::chunk(std::string_view text, bool keywordOnly) {
  // Keyword-only chunking tokenizes nothing, so it works without the embedding model.
  if (!embContext_ && !keywordOnly) return {};
  auto pieces = selectPieces(splitIntoPieces(text, kPieceLength));
  if (keywordOnly) {
    PackedChunks out;
    out.chunks = std::move(pieces);
    out.chunks.emplace_back();
    out.tokens.emplace_back();
    return out;
  }
  // Room for the special tokens that embedding puts around a chunk: with a BERT model
  // ([CLS] and [SEP]) a chunk stays at n_batch - 2 tokens at most.
  const std::size_t batch = embContext_->config().n_batch;
  const std::size_t specials = embContext_->specialTokenCount();
  const std::size_t limit = batch + 1 > specials ? batch + 1 - specials : 1;
  std::mutex& lock = sharedLLMContext_->embeddingModelLock();
  return packPieces(pieces, limit, [&](const std::string& piece) {
    std::lock_guard guard(lock);
    return embContext_->tokenize(piece, false);
  });
}

std::optional<std::vector<EmbeddingVector>> LLModelHandler::embedLists(
    std::span<const TokenList> lists) {
  std::vector<EmbeddingVector> out;
  out.reserve(lists.size());
  // Several lists per decode where the model takes them; the lock is let go after every
  // decode, so a question waits for one decode at most.
  while (out.size() < lists.size()) {
    if (shutdownInProgress.load()) return std::nullopt;
    std::vector<EmbeddingVector> vectors;
    {
      std::lock_guard guard(sharedLLMContext_->embeddingModelLock());
      vectors = embContext_->embedLeading(lists.subspan(out.size()));
    }
    for (auto& vector : vectors) out.push_back(std::move(vector));
  }
  return out;
}

std::optional<std::vector<EmbeddingVector>> LLModelHandler::embedAsPieces(
    std::span<const std::string> texts) {
  if (!embContext_ || shutdownInProgress.load()) return std::nullopt;
  std::vector<TokenList> lists;
  std::vector<std::size_t> of;  // the text of each list
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto chunks = chunk(texts[i], false);
    if (chunks.chunks.size() != 1) continue;
    lists.push_back(tokenLists(chunks).front());
    of.push_back(i);
  }
  auto vectors = embedLists(lists);
  if (!vectors) return std::nullopt;
  std::vector<EmbeddingVector> out(texts.size());
  for (std::size_t k = 0; k < of.size() && k < vectors->size(); ++k)
    out[of[k]] = std::move((*vectors)[k]);
  return out;
}

std::vector<TokenList> LLModelHandler::tokenLists(const PackedChunks& chunks) {
  std::vector<TokenList> lists;
  lists.reserve(chunks.chunks.size());
  std::lock_guard guard(sharedLLMContext_->embeddingModelLock());
  for (std::size_t i = 0; i < chunks.chunks.size(); ++i)
    lists.push_back(embContext_->embeddingTokens(chunks.chunks[i], chunks.tokens[i]));
  return lists;
}

void LLModelHandler::prepareEmbeddings(std::span<const std::string_view> texts) {
  if (!embContext_) return;
  std::map<std::string, PreparedText, std::less<>> made;
  std::vector<TokenList> lists;
  std::vector<std::pair<PreparedText*, std::size_t>> slots;  // the chunk of each list
  for (const std::string_view text : texts) {
    // An empty text is not indexed with vectors unless its connector asks; it embeds alone.
    if (text.empty() || shutdownInProgress.load()) continue;
    auto [it, fresh] = made.try_emplace(std::string(text));
    if (!fresh) {
      ++it->second.takers;
      continue;
    }
    PreparedText& prepared = it->second;  // map nodes stay put while others are added
    prepared.chunks = chunk(text, false);
    prepared.vectors.resize(prepared.chunks.chunks.size());
    auto own = tokenLists(prepared.chunks);
    for (std::size_t i = 0; i < own.size(); ++i) {
      lists.push_back(std::move(own[i]));
      slots.emplace_back(&prepared, i);
    }
  }
  auto vectors = embedLists(lists);
  // Cut short: nothing half made is kept; indexItem notices the shutdown itself.
  if (!vectors || shutdownInProgress.load()) return;
  for (std::size_t k = 0; k < slots.size(); ++k)
    slots[k].first->vectors[slots[k].second] = std::move((*vectors)[k]);

  std::lock_guard guard(preparedMutex_);
  for (auto& [text, prepared] : made) {
    if (auto known = prepared_.find(text); known != prepared_.end()) {
      known->second.takers += prepared.takers;
      continue;
    }
    prepared.generation = ++preparedGeneration_;
    preparedOrder_.emplace_back(text, prepared.generation);
    prepared_.emplace(text, std::move(prepared));
  }
  // The oldest texts not taken yet go first; a record of a text taken since, or prepared
  // anew, must not take the newer preparation with it.
  const auto stale = [&](const std::pair<std::string, std::uint64_t>& record) {
    const auto it = prepared_.find(record.first);
    return it == prepared_.end() || it->second.generation != record.second;
  };
  for (;;) {
    while (!preparedOrder_.empty() && stale(preparedOrder_.front())) preparedOrder_.pop_front();
    if (prepared_.size() <= kMostPreparedTexts || preparedOrder_.empty()) break;
    prepared_.erase(preparedOrder_.front().first);
    preparedOrder_.pop_front();
  }
}

IndexedText LLModelHandler::indexItem(std::string_view text, const IndexableDocument& document,
                                      bool keywordOnly,
                                      std::optional<DocumentKeywordRows>* unwritten) {
  // Without the model an item is still found by its words; its vectors come with a re-index.
  const bool asKeywords = keywordOnly || !embContext_;
  std::optional<PreparedText> prepared;
  {
    std::lock_guard guard(preparedMutex_);
    if (auto found = prepared_.find(text); found != prepared_.end()) {
      // The last taker takes it whole; the others a copy.
      const bool last = --found->second.takers == 0;
      if (!asKeywords) prepared = last ? std::move(found->second) : found->second;
      if (last) prepared_.erase(found);
    }
  }
  const PackedChunks chunks = prepared ? std::move(prepared->chunks) : chunk(text, asKeywords);

  std::string joined;
  for (size_t i = 0; i < chunks.chunks.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += chunks.chunks[i];
  }

  IndexedText out;
  out.withVectors = !asKeywords;
  auto& pairs = out.pieces;
  bool cutShort = false;
  bool vectorWriteFailed = false;
  if (asKeywords) {
    for (const auto& chunk : chunks.chunks) {
      if (shutdownInProgress.load()) {
        cutShort = true;
        break;
      }
      pairs.emplace_back(++currentKey_, chunk);
    }
  } else {
    std::optional<std::vector<EmbeddingVector>> vectors;
    if (prepared) {
      vectors = std::move(prepared->vectors);
    } else {
      vectors = embedLists(tokenLists(chunks));
    }
    cutShort = !vectors;
    for (size_t i = 0; vectors && i < vectors->size(); ++i) {
      auto& vector = (*vectors)[i];
      if (vector.empty()) continue;  // too long, or the decode failed: no identifier
      if (shutdownInProgress.load()) {
        cutShort = true;
        break;
      }
      const std::uint64_t id = ++currentKey_;
      // A piece whose vector is not stored would never be found by meaning: the item is not
      // stored, and its next crawl indexes it again.
      if (!embeddingDB_) {
        vectorWriteFailed = true;
      } else if (unwritten) {
        out.unwrittenVectors.push_back({id, std::move(vector)});
      } else if (!embeddingDB_->insert(id, vector)) {
        vectorWriteFailed = true;
      }
      pairs.emplace_back(id, chunks.chunks[i]);
    }
  }
  bool writeFailed = false;
  if (keywordIndexer_ && unwritten) {
    *unwritten = keywordIndexer_->documentRows(joined, document, pairs);
  } else if (keywordIndexer_) {
    keywordIndexer_->indexDocument(joined, document, pairs, &writeFailed);
  }
  out.stored = !cutShort && !writeFailed && !vectorWriteFailed;
  if (out.stored && !keywordOnly && !unwritten) rememberKeywordOnly(document, asKeywords);
  return out;
}

std::vector<SemanticHit> LLModelHandler::semanticSearch(std::string_view question) {
  if (!embContext_ || shutdownInProgress.load()) return {};
  std::vector<EmbeddingVector> vectors;
  {
    std::unique_lock guard(sharedLLMContext_->embeddingModelLock(), std::try_to_lock);
    if (!guard.owns_lock()) return {};  // indexing is embedding: no wait
    vectors = embContext_->embed(question, {});
  }
  if (vectors.empty() || !embeddingDB_) return {};
  return embeddingDB_->search(vectors.front(), kSemanticNeighbours)
      .value_or(std::vector<SemanticHit>{});
}

std::vector<double> LLModelHandler::rerank(std::string_view question,
                                           const std::vector<std::string>& candidates) {
  if (!embContext_) return {};
  std::vector<EmbeddingVector> questionVectors;
  std::vector<std::vector<EmbeddingVector>> candidateVectors;
  candidateVectors.reserve(candidates.size());
  {
    std::lock_guard guard(sharedLLMContext_->embeddingModelLock());
    // The question and its candidates go through as few decodes as the model allows.
    std::vector<TokenList> lists;
    lists.reserve(candidates.size() + 1);
    lists.push_back(embContext_->embeddingTokens(question, {}));
    for (const auto& candidate : candidates)
      lists.push_back(embContext_->embeddingTokens(candidate, {}));
    std::vector<EmbeddingVector> all;
    while (all.size() < lists.size()) {
      auto vectors =
          embContext_->embedLeading(std::span<const TokenList>(lists).subspan(all.size()));
      for (auto& v : vectors) all.push_back(std::move(v));
    }
    if (!all.front().empty()) questionVectors.push_back(std::move(all.front()));
    for (size_t i = 1; i < all.size(); ++i) {
      candidateVectors.emplace_back();
      if (!all[i].empty()) candidateVectors.back().push_back(std::move(all[i]));
    }
  }
  if (questionVectors.empty()) return {};
  const EmbeddingVector& q = questionVectors.front();
  double qq = 0;
  for (float v : q) qq += static_cast<double>(v) * v;

  std::vector<double> scores;
  scores.reserve(candidates.size());
  for (const auto& vectors : candidateVectors) {
    if (vectors.empty() || vectors.front().empty() || q.empty() ||
        vectors.front().size() != q.size()) {
      scores.push_back(0.0);
      continue;
    }
    const EmbeddingVector& c = vectors.front();
    double dot = 0, cc = 0;
    for (size_t j = 0; j < c.size(); ++j) {
      dot += static_cast<double>(q[j]) * c[j];
      cc += static_cast<double>(c[j]) * c[j];
    }
    const double norm = std::sqrt(cc) * std::sqrt(qq);
    scores.push_back(norm > 0 ? dot / norm : 0.0);
  }
  return scores;
}

std::expected<std::optional<std::string>, LLModelError> LLModelHandler::generateLocally(
    std::string_view prompt, const PieceCallback& onPiece) {
  std::unique_lock busy(sharedLLMContext_->inferenceModelLock(), std::try_to_lock);
  if (!busy.owns_lock()) return std::optional<std::string>{};  // another answer is running

  setReleaseTimer(currentClock()->nowSeconds());
  if (!sharedLLMContext_->runningStatus()) {
    sharedLLMContext_->setRunningStatus(true);
    sharedLLMContext_->loadInferenceModel();
  }
  auto model = sharedLLMContext_->summarizationModel();
  if (!model || !model->initialized())
    return std::unexpected(
        LLModelError{LLModelError::Kind::MissingInferenceModel, std::string(kChatModelFileName)});

  const auto piece = [&](bool more, const std::string& text) {
    const bool goOn = onPiece(more, text);
    return goOn && !shutdownInProgress.load();
  };
  return std::optional<std::string>(model->generate(prompt, piece));
}

}  // namespace quillfern
