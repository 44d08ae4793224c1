#include "sync/ItemIndexing.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_set>
#include <variant>

#include "runtime/SealedText.h"
#include "storage/UnlistedItems.h"

namespace quillfern {

namespace {

// The identifiers of the stored pieces of `itemIDs` (items of one account and table), by item:
// one query for all of them. Absent when the rows could not be read.
std::optional<std::map<std::string, std::vector<std::uint64_t>>> piecesOfItems(
    SqlStore& store, const std::string& account, std::int32_t tableID,
    const std::set<std::string>& itemIDs) {
  std::map<std::string, std::vector<std::uint64_t>> pieces;
  // In slices, well under the most variables a statement may bind.
  constexpr std::size_t kSlice = 200;
  for (auto at = itemIDs.begin(); at != itemIDs.end();) {
    std::string sql = "SELECT metadata_id, id FROM Indexing WHERE account = ? AND table_id = ? "
                      "AND metadata_id IN (";
    SqlValues values{account, tableID};
    for (std::size_t n = 0; n < kSlice && at != itemIDs.end(); ++n, ++at) {
      sql += n ? ", ?" : "?";
      values.push_back(*at);
    }
    sql += ")";
    const bool read = store.queryRows(sql, values, [&](const Statement& row) {
      pieces[row.text(0)].push_back(row.uint64(1));
      return true;
    });
    if (!read) return std::nullopt;
  }
  return pieces;
}

// The identifiers of the item's pieces of earlier index runs: those not among `kept`.
std::vector<std::uint64_t> earlierPieces(SqlStore& store, const IndexRows& rows,
                                         const std::unordered_set<std::uint64_t>& kept) {
  std::vector<std::uint64_t> earlier;
  auto stored = piecesOfItems(store, rows.account, rows.tableID, {rows.itemID});
  if (!stored) return earlier;
  for (const auto id : (*stored)[rows.itemID])
    if (!kept.contains(id)) earlier.push_back(id);
  return earlier;
}

// The pieces of earlier index runs of the items written in one group, read for all of them
// at once, inside the group's transaction, when the first write asks.
class EarlierInGroup {
 public:
  explicit EarlierInGroup(SqlStore& store) : store_(store) {}

  // Before the group: an item whose write will ask.
  void expect(const IndexRows& rows) { wanted_[{rows.account, rows.tableID}].insert(rows.itemID); }

  // The item's stored pieces not among `kept`; absent when they could not be read. Once the
  // item's write is kept, `kept` are its pieces for a later write of the same item.
  std::optional<std::vector<std::uint64_t>> take(const IndexRows& rows,
                                                 const std::unordered_set<std::uint64_t>& kept) {
    if (!read_) read_ = readAll();
    if (!*read_) return std::nullopt;
    const Key key{rows.account, rows.tableID, rows.itemID};
    auto stored = stored_.find(key);
    if (stored == stored_.end()) {
      // Not expected (written alone): asked on its own.
      auto own = piecesOfItems(store_, rows.account, rows.tableID, {rows.itemID});
      if (!own) return std::nullopt;
      stored = stored_.emplace(key, std::move((*own)[rows.itemID])).first;
    }
    std::vector<std::uint64_t> earlier;
    for (const auto id : stored->second)
      if (!kept.contains(id)) earlier.push_back(id);
    return earlier;
  }

  void written(const IndexRows& rows, const std::unordered_set<std::uint64_t>& kept) {
    stored_[{rows.account, rows.tableID, rows.itemID}].assign(kept.begin(), kept.end());
  }

 private:
  using Key = std::tuple<std::string, std::int32_t, std::string>;

  bool readAll() {
    for (const auto& [source, items] : wanted_) {
      auto pieces = piecesOfItems(store_, source.first, source.second, items);
      if (!pieces) return false;
      for (const auto& item : items)
        stored_[{source.first, source.second, item}] = std::move((*pieces)[item]);
    }
    return true;
  }

  SqlStore& store_;
  std::map<std::pair<std::string, std::int32_t>, std::set<std::string>> wanted_;
  std::map<Key, std::vector<std::uint64_t>> stored_;
  std::optional<bool> read_;  // whether the group's rows were read, once asked
};

// What indexing one item gave, ready to be written in a shared transaction.
struct StagedRows {
  IndexableDocument document;
  std::optional<DocumentKeywordRows> keywords;
  std::vector<IndexingEntry> pieces;
  std::vector<StoredVector> vectors;  // written ahead of the rows, with the other items' vectors
  bool withVectors = false;
};

// True when an item's rows were not stored because a store refused them, not because the
// application is quitting.
bool storeRefusedRows(const LLModelHandler* handler) {
  return handler && !handler->shutdownInProgress.load();
}

// Indexes the text and seals its pieces; the step when it ends there (no text, or not stored;
// `refused` tells a store's refusal apart).
std::variant<IndexStep, StagedRows> stageRows(LLModelHandler* handler, const ContentKey& key,
                                              std::string_view text,
                                              const IndexableDocument& document,
                                              const IndexRows& rows, bool& refused) {
  if (text.empty() && !rows.indexesEmptyText) return IndexStep::noText;
  if (!handler || contentKeyUnreadable(key) || handler->shutdownInProgress.load())
    return IndexStep::notStored;
  StagedRows staged;
  IndexedText indexed = handler->indexItem(text, document, false, &staged.keywords);
  if (!indexed.stored) {
    refused = storeRefusedRows(handler);
    return IndexStep::notStored;
  }
  staged.withVectors = indexed.withVectors;
  staged.vectors = std::move(indexed.unwrittenVectors);
  staged.pieces.reserve(indexed.pieces.size());
  for (const auto& [id, piece] : indexed.pieces) {
    auto sealed = sealText(piece, key);
    if (!sealed) return IndexStep::notStored;
    staged.pieces.push_back(
        {id, rows.account, rows.tableID, rows.source, rows.itemID, rows.modified, *sealed});
  }
  staged.document = document;
  return staged;
}

// The item's pieces of earlier index runs: those not among `kept`.
void dropEarlierPieces(SqlStore& store, LLModelHandler* handler, const IndexRows& rows,
                       const std::unordered_set<std::uint64_t>& kept) {
  const auto earlier = earlierPieces(store, rows, kept);
  if (earlier.empty()) return;
  dropPieceRows(store, handler, earlier);
  // Their piece keyword rows went when the keyword index replaced the document's.
}

// Inside the caller's transaction: the item's stored pieces and its keyword, piece and metadata
// rows, for an item whose new state holds no text. The pieces' identifiers go to `earlier`, for
// their vectors to go once the transaction is kept. False when a read or a delete failed.
bool removeEarlierText(SqlStore& store, LLModelHandler* handler, const IndexRows& rows,
                       std::vector<std::uint64_t>& earlier,
                       const std::string* keywordAccount = nullptr) {
  auto stored = piecesOfItems(store, rows.account, rows.tableID, {rows.itemID});
  if (!stored) return false;
  earlier = std::move((*stored)[rows.itemID]);
  for (const auto id : earlier) {
    if (!store.execute("DELETE FROM Indexing WHERE id = ?", {static_cast<std::int64_t>(id)}))
      return false;
  }
  // The keyword rows through the store, so that its lookup rows go with them; an item that had
  // none costs a lookup.
  if (!store.deleteKeywords(keywordAccount ? *keywordAccount : rows.account, rows.itemID, -1))
    return false;
  // The handler's note of an item indexed without vectors: with no pieces left there is nothing
  // to give vectors to.
  if (!handler) return true;
  IndexableDocument item;
  item.account = rows.account;
  item.table_id = rows.tableID;
  item.id = rows.itemID;
  return handler->rememberKeywordOnly(item, false);
}

void removeVectors(LLModelHandler* handler, const std::vector<std::uint64_t>& pieces) {
  if (pieces.empty() || !handler || handler->shutdownInProgress.load()) return;
  if (auto vectors = handler->embeddingsStore()) vectors->remove(pieces);
}

// An item's step left to the fetch loop, shared by both forms; the loop takes one of them.
struct DeferredStep {
  std::shared_ptr<SqlStore> store;
  std::shared_ptr<LLModelHandler> handler;
  ContentKey key;
  IndexableDocument document;
  IndexRows rows;
  std::function<FetchOutcome(IndexStep)> after;
};

// What a staged item's write wrote, for its settling.
struct WrittenRows {
  StagedRows rows;
  std::vector<std::uint64_t> earlier;  // pieces of earlier runs, dropped with the new ones in
  FetchOutcome outcome = FetchOutcome::stop;
};

// The write of a staged item. A named type, so that writingTogether can find the writes of
// its group and read their earlier pieces with one query.
struct StagedItemWrite {
  std::shared_ptr<DeferredStep> step;
  std::shared_ptr<WrittenRows> written;

  bool operator()() const { return write(nullptr); }

  // With `group`, the item's earlier pieces come from the group's one read.
  bool write(EarlierInGroup* group) const {
    SqlStore& store = *step->store;
    const StagedRows& rows = written->rows;
    const auto& indexer = step->handler->keywordIndexer();
    if (rows.keywords && (!indexer || !indexer->writeDocumentRows(rows.document, *rows.keywords)))
      return false;
    std::unordered_set<std::uint64_t> kept;
    for (const auto& piece : rows.pieces) {
      if (!store.upsertIndexingEntry(piece)) return false;
      kept.insert(piece.index);
    }
    if (step->rows.replacesEarlier) {
      if (group) {
        auto earlier = group->take(step->rows, kept);
        if (!earlier) return false;
        written->earlier = std::move(*earlier);
      } else {
        written->earlier = earlierPieces(store, step->rows, kept);
      }
      for (const auto id : written->earlier) {
        if (!store.execute("DELETE FROM Indexing WHERE id = ?", {static_cast<std::int64_t>(id)}))
          return false;
      }
    }
    if (!step->handler->rememberKeywordOnly(rows.document, !rows.withVectors)) return false;
    if (group && step->rows.replacesEarlier) group->written(step->rows, kept);
    // Last, so that the item stands at indexed only with every row of its text in.
    written->outcome = step->after(IndexStep::indexed);
    return true;
  }
};

}  // namespace

namespace {

// indexItemText, telling a store's refusal apart (`refused`).
IndexStep indexAndStore(SqlStore& store, LLModelHandler* handler, const ContentKey& key,
                        std::string_view text, const IndexableDocument& document,
                        const IndexRows& rows, bool& refused) {
  if (text.empty() && !rows.indexesEmptyText) {
    if (!rows.replacesEarlier) return IndexStep::noText;
    // The earlier text goes before the status says there is none: a removal that fails leaves
    // the item pending, to be tried again, and never standing without text while its earlier
    // words still find it.
    if (!storeWithoutText(store, handler, rows, [] { return true; })) {
      refused = storeRefusedRows(handler);
      return IndexStep::notStored;
    }
    return IndexStep::noText;
  }
  // Checked before indexing: pieces that cannot be sealed must not reach the keyword index
  // as if they were stored.
  if (!handler || contentKeyUnreadable(key) || handler->shutdownInProgress.load())
    return IndexStep::notStored;
  const IndexedText indexed = handler->indexItem(text, document, false);
  if (!indexed.stored) {
    refused = storeRefusedRows(handler);
    return IndexStep::notStored;
  }

  std::unordered_set<std::uint64_t> written;
  for (const auto& [id, piece] : indexed.pieces) {
    auto sealed = sealText(piece, key);
    // Never stored in the clear, and never as an empty stand-in.
    if (!sealed) return IndexStep::notStored;
    if (!store.upsertIndexingEntry(
            {id, rows.account, rows.tableID, rows.source, rows.itemID, rows.modified, *sealed})) {
      refused = true;
      return IndexStep::notStored;
    }
    written.insert(id);
  }
  if (rows.replacesEarlier) dropEarlierPieces(store, handler, rows, written);
  return IndexStep::indexed;
}

}  // namespace

IndexStep indexItemText(SqlStore& store, LLModelHandler* handler, const ContentKey& key,
                        std::string_view text, const IndexableDocument& document,
                        const IndexRows& rows, bool* refused) {
  bool refusedHere = false;
  const auto step = indexAndStore(store, handler, key, text, document, rows, refusedHere);
  if (refused) *refused = refusedHere;
  return step;
}

DeferredItem deferIndexStep(std::shared_ptr<SqlStore> store,
                            std::shared_ptr<LLModelHandler> handler, ContentKey key,
                            std::string text, IndexableDocument document, IndexRows rows,
                            std::function<FetchOutcome(IndexStep)> after) {
  DeferredItem item;
  item.text = std::move(text);
  auto step = std::make_shared<DeferredStep>(DeferredStep{std::move(store), std::move(handler),
                                                          std::move(key), std::move(document),
                                                          std::move(rows), std::move(after)});
  // A store's refusal is the application's, whatever the connector makes of a step that was
  // not stored: the loop holds every source back until the store takes writes again.
  item.finish = [step](const std::string& text) {
    bool refused = false;
    const auto outcome = step->after(indexAndStore(*step->store, step->handler.get(), step->key,
                                                   text, step->document, step->rows, refused));
    return refused ? FetchOutcome::storeRefused : outcome;
  };
  item.stage = [step](const std::string& text) -> StagedWrite {
    bool refused = false;
    auto staged =
        stageRows(step->handler.get(), step->key, text, step->document, step->rows, refused);
    if (auto* early = std::get_if<IndexStep>(&staged);
        early && *early == IndexStep::noText && step->rows.replacesEarlier) {
      // No text: the earlier pieces and keyword rows go in the shared transaction, with the
      // status that says so.
      auto earlier = std::make_shared<std::vector<std::uint64_t>>();
      auto outcome = std::make_shared<FetchOutcome>(FetchOutcome::stop);
      StagedWrite withoutText;
      withoutText.write = [step, earlier, outcome] {
        if (!removeEarlierText(*step->store, step->handler.get(), step->rows, *earlier)) return false;
        *outcome = step->after(IndexStep::noText);
        return true;
      };
      withoutText.settle = [step, earlier, outcome](bool kept) {
        if (!kept) {
          const auto notStored = step->after(IndexStep::notStored);
          return storeRefusedRows(step->handler.get()) ? FetchOutcome::storeRefused : notStored;
        }
        removeVectors(step->handler.get(), *earlier);
        return *outcome;
      };
      return withoutText;
    }
    if (auto* early = std::get_if<IndexStep>(&staged)) {
      // No rows to write: the status alone, as the step left it.
      const IndexStep end = *early;
      StagedWrite statusOnly;
      statusOnly.settle = [step, end, refused](bool) {
        const auto outcome = step->after(end);
        return refused ? FetchOutcome::storeRefused : outcome;
      };
      return statusOnly;
    }
    auto written = std::make_shared<WrittenRows>();
    written->rows = std::move(std::get<StagedRows>(staged));
    StagedWrite out;
    out.write = StagedItemWrite{step, written};
    if (!written->rows.vectors.empty()) {
      out.ahead = [step, written] {
        const auto vectors = step->handler->embeddingsStore();
        return vectors && vectors->insertAll(written->rows.vectors);
      };
    }
    out.settle = [step, written](bool kept) {
      if (!kept) {
        const auto outcome = step->after(IndexStep::notStored);
        return storeRefusedRows(step->handler.get()) ? FetchOutcome::storeRefused : outcome;
      }
      // The vectors of the dropped pieces go once their rows are gone for good.
      const auto& handler = step->handler;
      if (!written->earlier.empty() && !handler->shutdownInProgress.load()) {
        if (auto vectors = handler->embeddingsStore()) vectors->remove(written->earlier);
      }
      return written->outcome;
    };
    return out;
  };
  return item;
}

WriteTogether writingTogether(std::shared_ptr<SqlStore> store) {
  return [store = std::move(store)](std::span<const std::function<bool()>> writes) {
    // The items' earlier pieces, read once for the group rather than by each write.
    EarlierInGroup earlier(*store);
    std::vector<std::function<bool()>> group;
    group.reserve(writes.size());
    for (const auto& write : writes) {
      const auto* item = write.target<StagedItemWrite>();
      if (!item) {
        group.push_back(write);
        continue;
      }
      if (item->step->rows.replacesEarlier) earlier.expect(item->step->rows);
      group.push_back([item, &earlier] { return item->write(&earlier); });
    }
    return store->writeGroup(group);
  };
}

WriteTogether vectorsTogether(std::shared_ptr<LLModelHandler> handler) {
  return [handler = std::move(handler)](std::span<const std::function<bool()>> writes) {
    const auto vectors = handler ? handler->embeddingsStore() : nullptr;
    return vectors ? vectors->writeGroup(writes) : std::vector<bool>(writes.size(), false);
  };
}

bool storeWithoutText(SqlStore& store, LLModelHandler* handler, const IndexRows& rows,
                      const std::function<bool()>& writeState) {
  std::vector<std::uint64_t> earlier;
  const std::function<bool()> write = [&] {
    return removeEarlierText(store, handler, rows, earlier) && writeState();
  };
  const auto kept = store.writeGroup(std::span(&write, 1));
  if (kept.empty() || !kept.front()) return false;
  removeVectors(handler, earlier);
  return true;
}

void removeUnlistedItems(SqlStore& store, LLModelHandler* handler, SourceTable table,
                         const std::string& account,
                         const std::function<bool(const std::string& id)>& listed,
                         const std::string& keywordAccount) {
  const std::int32_t tableCode = code(table);
  if (!unlisted::awaitsCheck(store, tableCode, account)) return;
  const auto items = unlisted::itemsWithoutRows(store, tableCode, account);
  if (!items) return;
  const std::string& keywords = keywordAccount.empty() ? account : keywordAccount;
  bool removed = true;
  for (const auto& id : *items) {
    if (listed && listed(id)) continue;
    const IndexRows rows{account, tableCode, 0, id};
    std::vector<std::uint64_t> earlier;
    const std::function<bool()> write = [&] {
      return removeEarlierText(store, handler, rows, earlier, &keywords);
    };
    const auto kept = store.writeGroup(std::span(&write, 1));
    if (kept.empty() || !kept.front()) {
      removed = false;
      continue;
    }
    removeVectors(handler, earlier);
  }
  // Kept while an item could not be removed: the next complete listing tries again.
  if (removed) unlisted::checked(store, tableCode, account);
}

FetchOutcome finishNow(FetchedAhead fetched) {
  if (auto* outcome = std::get_if<FetchOutcome>(&fetched)) return *outcome;
  auto& item = std::get<DeferredItem>(fetched);
  return item.finish ? item.finish(item.text) : FetchOutcome::fetched;
}

std::function<void(std::span<const std::string_view>)> embeddingAhead(
    std::shared_ptr<LLModelHandler> handler) {
  return [handler = std::move(handler)](std::span<const std::string_view> texts) {
    if (handler && !handler->shutdownInProgress.load()) handler->prepareEmbeddings(texts);
  };
}

void IndexBatch::run() {
  const auto prepare = embeddingAhead(handler_);
  for (std::size_t start = 0; start < items_.size(); start += FetchLoop::kPreparedTogether) {
    const std::size_t end = std::min(items_.size(), start + FetchLoop::kPreparedTogether);
    std::vector<std::string_view> texts;
    for (std::size_t i = start; i < end; ++i) texts.push_back(items_[i].text);
    prepare(texts);
    finishItems(std::span(items_).subspan(start, end - start), together_,
                vectorsTogether(handler_));
  }
  items_.clear();
}

FetchOutcome storeStepStatus(SqlStore& store, std::string_view provider,
                             const std::string& accountID, const std::string& itemID,
                             std::int64_t source, IndexStep step) {
  store.setStatus(provider, accountID, itemID, source, statusAfter(step));
  return step == IndexStep::notStored ? FetchOutcome::stop : FetchOutcome::fetched;
}

void dropPieceRows(SqlStore& store, LLModelHandler* handler,
                   std::span<const std::uint64_t> pieces) {
  if (pieces.empty()) return;
  if (handler && !handler->shutdownInProgress.load()) {
    if (auto vectors = handler->embeddingsStore()) vectors->remove(pieces);
  }
  // Piece ids are integers in both tables: bound as such, they match.
  for (const auto id : pieces)
    store.execute("DELETE FROM Indexing WHERE id = ?", {static_cast<std::int64_t>(id)});
}

void dropItemIndexData(SqlStore& store, LLModelHandler* handler, const std::string& accountID,
                       const std::string& itemID) {
  const auto ids = store.indexIdsForDocument(accountID, itemID, 0);
  if (ids.empty()) return;
  dropPieceRows(store, handler, ids);
  // The piece keyword rows through the store, so that their lookup rows go with them.
  IndexableDocument item;
  item.id = itemID;
  item.account = accountID;
  store.deleteChunkKeywords(item);
}

}  // namespace quillfern
