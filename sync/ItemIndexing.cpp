#include "sync/ItemIndexing.h"

#include <algorithm>
#include <unordered_set>

#include "runtime/SealedText.h"

namespace quillfern {

namespace {

// The item's pieces of earlier index runs: those not among `kept`.
void dropEarlierPieces(SqlStore& store, LLModelHandler* handler, const IndexRows& rows,
                       const std::unordered_set<std::uint64_t>& kept) {
  std::vector<std::uint64_t> earlier;
  store.queryRows(
      "SELECT id FROM Indexing WHERE account = ? AND metadata_id = ? AND table_id = ?",
      {rows.account, rows.itemID, rows.tableID}, [&](const Statement& row) {
        const auto id = row.uint64(0);
        if (!kept.contains(id)) earlier.push_back(id);
        return true;
      });
  if (earlier.empty()) return;
  if (handler && !handler->shutdownInProgress.load()) {
    if (auto vectors = handler->embeddingsStore()) vectors->remove(earlier);
  }
  for (const auto id : earlier)
    store.execute("DELETE FROM Indexing WHERE id = ?", {static_cast<std::int64_t>(id)});
  // Their piece keyword rows went when the keyword index replaced the document's.
}

}  // namespace

IndexStep indexItemText(SqlStore& store, LLModelHandler* handler, const ContentKey& key,
                        std::string_view text, const IndexableDocument& document,
                        const IndexRows& rows) {
  if (text.empty() && !rows.indexesEmptyText) return IndexStep::noText;
  // Checked before indexing: pieces that cannot be sealed must not reach the keyword index
  // as if they were stored.
  if (!handler || contentKeyUnreadable(key) || handler->shutdownInProgress.load())
    return IndexStep::notStored;
  const IndexedText indexed = handler->indexItem(text, document, false);
  if (!indexed.stored) return IndexStep::notStored;

  std::unordered_set<std::uint64_t> written;
  for (const auto& [id, piece] : indexed.pieces) {
    auto sealed = sealText(piece, key);
    // Never stored in the clear, and never as an empty stand-in.
    if (!sealed) return IndexStep::notStored;
    if (!store.upsertIndexingEntry(
            {id, rows.account, rows.tableID, rows.source, rows.itemID, rows.modified, *sealed}))
      return IndexStep::notStored;
    written.insert(id);
  }
  if (rows.replacesEarlier) dropEarlierPieces(store, handler, rows, written);
  return IndexStep::indexed;
}

DeferredItem deferIndexStep(std::shared_ptr<SqlStore> store, std::shared_ptr<LLModelHandler> handler,
                            ContentKey key, std::string text, IndexableDocument document,
                            IndexRows rows, std::function<FetchOutcome(IndexStep)> after) {
  DeferredItem item;
  item.text = std::move(text);
  item.finish = [store = std::move(store), handler = std::move(handler), key = std::move(key),
                 document = std::move(document), rows = std::move(rows),
                 after = std::move(after)](const std::string& text) {
    return after(indexItemText(*store, handler.get(), key, text, document, rows));
  };
  return item;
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
  for (std::size_t start = 0; start < items_.size(); start += FetchLoop::kItemsAhead) {
    const std::size_t end = std::min(items_.size(), start + FetchLoop::kItemsAhead);
    std::vector<std::string_view> texts;
    for (std::size_t i = start; i < end; ++i) texts.push_back(items_[i].text);
    prepare(texts);
    for (std::size_t i = start; i < end; ++i) {
      if (items_[i].finish) items_[i].finish(items_[i].text);
    }
  }
  items_.clear();
}

}  // namespace quillfern
