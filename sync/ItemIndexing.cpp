#include "sync/ItemIndexing.h"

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

}  // namespace quillfern
