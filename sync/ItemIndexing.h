// The index step that every connector ends an item with: the item's text goes through the
// indexing handler, each piece is sealed into an Indexing row, and the connector learns whether
// the item may be marked indexed.
//
// One rule for every connector: an item is marked indexed only when what its text gave is
// stored (or it had no text, and its earlier text is gone). A shutdown during the item, a content key that cannot be read,
// no indexing handler, or a failed write leave it pending, so the next crawl indexes it again;
// the rows it had before stay until that index replaces them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/CrawlStatus.h"
#include "core/SourceTable.h"
#include "inference/LLModelHandler.h"
#include "runtime/ContentKey.h"
#include "storage/IndexableDocument.h"
#include "storage/SqlStore.h"
#include "sync/FetchLoop.h"

namespace quillfern {

enum class IndexStep {
  indexed,    // every piece is stored: mark the item indexed
  noText,     // nothing to index: mark the item as without text
  notStored,  // leave the item pending; the pass should stop
};

// Where the item's Indexing rows go.
struct IndexRows {
  std::string account;
  std::int32_t tableID = 0;
  std::int64_t source = 0;
  std::string itemID;
  double modified = 0;  // the rows' time; 0 when the connector keeps none
  // The new pieces replace the item's earlier ones. False where an item grows piece by piece
  // (a Slack channel, page after page).
  bool replacesEarlier = true;
  // Empty text is still indexed (a calendar event is one piece even without a description);
  // otherwise it is `noText`.
  bool indexesEmptyText = false;
};

// The status the item's crawl-state row takes after the step, the same in every table: pending
// again when nothing was stored, so that the next crawl indexes it.
constexpr std::int32_t statusAfter(IndexStep step) {
  switch (step) {
    case IndexStep::indexed:
      return CrawlStatus::kIndexed;
    case IndexStep::noText:
      return CrawlStatus::kNoText;
    case IndexStep::notStored:
      return CrawlStatus::kPending;
  }
  return CrawlStatus::kPending;
}

// Writes the item's status after the step and gives its outcome: not stored, the item waits
// for the next pass and its source stops here.
FetchOutcome storeStepStatus(SqlStore& store, std::string_view provider,
                             const std::string& accountID, const std::string& itemID,
                             std::int64_t source, IndexStep step);

// Indexes `text` as `document` and writes its pieces under `rows`. `refused`, where given, is
// set when the step was not stored because a store refused the rows (not for a quit or an
// unreadable key): the application's fault, which FetchOutcome::storeRefused reports.
IndexStep indexItemText(SqlStore& store, LLModelHandler* handler, const ContentKey& key,
                        std::string_view text, const IndexableDocument& document,
                        const IndexRows& rows, bool* refused = nullptr);

// Stores an item's new state without text (an emptied revision, or one the parser refuses):
// its earlier pieces and its keyword, piece and metadata rows go in one transaction with
// `writeState` (which writes its crawl-state row), their vectors once that is kept, so that the
// item is found by none of its earlier words once its new state is stored. False, with nothing
// changed, when a write failed or `writeState` returned false. The index steps above do the same
// for an empty text where the new pieces replace the earlier ones.
bool storeWithoutText(SqlStore& store, LLModelHandler* handler, const IndexRows& rows,
                      const std::function<bool()>& writeState);

// After a complete listing of the account's items of `table`: when the table was made again
// since its last such listing (see storage/UnlistedItems.h), the pieces, keyword rows and
// vectors of the account's items that still have no row there, and that `listed` does not
// name, are removed. `keywordAccount` is the account of their keyword rows where it is not
// the account itself (local files).
void removeUnlistedItems(SqlStore& store, LLModelHandler* handler, SourceTable table,
                         const std::string& account,
                         const std::function<bool(const std::string& id)>& listed = {},
                         const std::string& keywordAccount = {});

// The same step left to the fetch loop's finishing thread (FetchLoop::Source::fetchAhead): the
// item's row is already written as being indexed; `after` writes its status from the step and
// gives the item's outcome. The store, handler and key are shared with the finishing thread.
// Staged (with FetchLoop::Source::writeTogether), the item's keyword, piece and status rows go
// in inside the shared transaction, its vectors ahead of it (FetchLoop::Source::aheadTogether),
// and a write that is not kept, of either, leaves it pending.
DeferredItem deferIndexStep(std::shared_ptr<SqlStore> store,
                            std::shared_ptr<LLModelHandler> handler, ContentKey key,
                            std::string text, IndexableDocument document, IndexRows rows,
                            std::function<FetchOutcome(IndexStep)> after);

// FetchLoop::Source::writeTogether for items whose rows go to `store`: one write group.
WriteTogether writingTogether(std::shared_ptr<SqlStore> store);

// FetchLoop::Source::aheadTogether for items indexed through `handler`: their vectors in one
// write group of its vector store.
WriteTogether vectorsTogether(std::shared_ptr<LLModelHandler> handler);

// Finishes a fetch's item in place: its outcome.
FetchOutcome finishNow(FetchedAhead fetched);

// FetchLoop::Source::prepare for items indexed through `handler`: their pieces are embedded
// together.
std::function<void(std::span<const std::string_view>)> embeddingAhead(
    std::shared_ptr<LLModelHandler> handler);

// Index steps gathered from one listing page and run together at its end, on the calling thread,
// their texts embedded in shared decodes. The page's items are in memory already; the texts are
// embedded FetchLoop::kPreparedTogether at a time.
class IndexBatch {
 public:
  // With `together`, the rows of the items embedded together are written together too (their
  // vectors in one transaction of the vector store, ahead of them).
  explicit IndexBatch(std::shared_ptr<LLModelHandler> handler, WriteTogether together = {})
      : handler_(std::move(handler)), together_(std::move(together)) {}
  void add(DeferredItem item) { items_.push_back(std::move(item)); }
  // Finishes every item added, in order, and forgets them.
  void run();

 private:
  std::shared_ptr<LLModelHandler> handler_;
  WriteTogether together_;
  std::vector<DeferredItem> items_;
};

// Takes pieces out of the vector store (unless the handler is shutting down) and their Indexing
// rows; their keyword rows are the caller's to take. No pieces: nothing is asked of either.
void dropPieceRows(SqlStore& store, LLModelHandler* handler, std::span<const std::uint64_t> pieces);

// Takes an item's index data apart: the vectors, Indexing rows and piece keyword rows of its
// pieces. An item without pieces is left as it is.
void dropItemIndexData(SqlStore& store, LLModelHandler* handler, const std::string& accountID,
                       const std::string& itemID);

// True when the content key cannot be read now: nothing can be sealed, so no item may be
// fetched.
inline bool contentKeyUnreadable(const ContentKey& key) { return key.isMissing(); }

}  // namespace quillfern
