// How the Google connector writes an item's index data and takes it apart again: the index
// step, the purge of interrupted indexing, the removal of vanished items, and the removal of an
// account or one of its sources.
#include <unordered_set>

#include "connectors/google/GoogleProvider.h"
#include "sync/ItemIndexing.h"

namespace quillfern::google {

namespace {

// This number goes into the item key in the same place as code(SourceTable::GoogleFile) in
// markFileUnreadable, so the two have to agree for both to mean the same file.
constexpr std::int32_t kFileTable = 2;  // GoogleFile
constexpr std::int32_t kMailTable = 3;  // GoogleMail

}  // namespace

// Called with the result of a deferred index step, after indexMail or indexFile has returned, so
// it gets the row's identity as arguments instead of an entry.
FetchOutcome GoogleProvider::finishIndexStep(IndexStep step, const std::string& accountID,
                                             const std::string& itemID, std::int64_t source) {
  return storeStepStatus(*store_, kProviderName, accountID, itemID, source, step);
}

FetchedAhead GoogleProvider::indexMail(GoogleMailEntry entry, std::string text) {
  if (entry.status != kIndexing) return FetchOutcome::fetched;
  // The row is saved as kIndexing before the step is handed on: if the pass is cut off in between,
  // that mark is what purgeMarkedRecords looks for. Without a saved row nothing is indexed.
  if (!store_->upsertGoogleMail(entry)) return FetchOutcome::stop;
  IndexableDocument document;
  document.id = entry.id;
  document.account = entry.account;
  document.source = 0;
  document.table_id = kMailTable;
  document.title = entry.sender + " " + entry.subject;
  document.timestamp = entry.modified;
  document.metadata.creator = entry.sender;
  document.metadata.type = DocumentMetadataType::mail;
  // The callback holds its own copies of account and id, because entry is gone once this method
  // returns.
  return deferIndexStep(store_, llmHandler_, encryptKey_, std::move(text), std::move(document),
                        {entry.account, kMailTable, 0, entry.id},
                        [this, account = entry.account, id = entry.id](IndexStep step) {
                          return finishIndexStep(step, account, id, 0);
                        });
}

FetchedAhead GoogleProvider::indexFile(GoogleFileEntry entry, std::string text) {
  if (entry.status != kIndexing) return FetchOutcome::fetched;
  if (!store_->upsertGoogleFile(entry)) return FetchOutcome::stop;
  IndexableDocument document;
  document.id = entry.id;
  document.account = entry.account;
  // Either 1 or 2. listFiles keeps the source a stored file was recorded under, so the key stays
  // the same when the file is indexed again.
  document.source = entry.source;
  document.table_id = kFileTable;
  document.title = entry.name;
  document.timestamp = entry.modified;
  document.metadata.creator = entry.sharedBy;
  document.metadata.type = DocumentMetadataType::file;
  return deferIndexStep(store_, llmHandler_, encryptKey_, std::move(text), std::move(document),
                        {entry.account, kFileTable, entry.source, entry.id},
                        [this, account = entry.account, id = entry.id, source = entry.source](
                            IndexStep step) { return finishIndexStep(step, account, id, source); });
}

void GoogleProvider::dropIndexData(const std::string& accountID, const std::string& itemID) {
  dropItemIndexData(*store_, llmHandler_.get(), accountID, itemID);
}

// Runs before the account's listings, so a row still marked kIndexing here was left by an
// interrupted pass.
void GoogleProvider::purgeMarkedRecords(const std::string& accountID) {
  if (shouldStop()) return;
  // The query below filters by account and status, not by source: GoogleFile rows of both document
  // sources already come up under source 1.
  static constexpr std::pair<std::int64_t, const char*> kTables[] = {
      {0, "GoogleMail"}, {1, "GoogleFile"}, {2, "GoogleFile"}, {3, "GoogleCalendar"}};
  for (const auto& [source, table] : kTables) {
    const auto ids = store_->queryStrings(
        std::string("SELECT id FROM ") + table + " WHERE account = ? AND status = ?",
        {accountID, kIndexing});
    for (const auto& id : ids) {
      // Index data goes before the row changes. Cut off in between, the row keeps its kIndexing
      // mark and the next purge repeats the work.
      dropIndexData(accountID, id);
      if (source == 0) {
        // A mail row is kept and only set back, as the fetch loop takes pending rows whether or
        // not the listing names them again.
        store_->setStatus(kProviderName, accountID, id, 0, kPending);
      } else {
        // Listed anew as a new item by this very pass.
        store_->deleteGoogleItem(accountID, id, source);
        if (source == 3) store_->deleteCalendarKeywords(accountID, id, -1);
      }
    }
  }
}

namespace {

// Stored ids missing from the listing, in stored order: stored {a, b, c} and listed {b} give {a,
// c}. An empty listing would return every stored id, so callers rule that out first.
std::vector<std::string> vanished(const std::vector<std::string>& stored,
                                  const std::vector<std::string>& listed) {
  const std::unordered_set<std::string> seen(listed.begin(), listed.end());
  std::vector<std::string> gone;
  for (const auto& id : stored)
    if (!seen.contains(id)) gone.push_back(id);
  return gone;
}

}  // namespace

void GoogleProvider::removeUnlisted(SourceTable table, const std::string& accountID,
                                    const std::vector<std::string>& listed) {
  // Items of a table made again since, gone from the service before this listing.
  const std::unordered_set<std::string> seen(listed.begin(), listed.end());
  // The predicate answers true for an id to keep.
  removeUnlistedItems(*store_, llmHandler_.get(), table, accountID,
                      [&](const std::string& id) { return seen.contains(id); });
}

// Call only after a complete listing; after a partial one, messages on the unread pages would
// count as vanished. A message that has left the crawl window is not listed either and is removed
// too.
void GoogleProvider::deleteRemovedMails(const std::string& accountID) {
  // A listing that saw nothing never empties the table.
  if (!shouldStop() && !mailIDs_.empty()) {
    const auto stored = store_->queryStrings(
        "SELECT id FROM GoogleMail WHERE account = ? ORDER BY modified", {accountID});
    for (const auto& id : vanished(stored, mailIDs_)) {
      dropIndexData(accountID, id);
      store_->deleteGoogleItem(accountID, id, 0);
    }
    removeUnlisted(SourceTable::GoogleMail, accountID, mailIDs_);
  }
  mailIDs_.clear();
}

// fileIDs_ holds only files that passed the filters of listFiles, so a stored file that is now
// trashed, over the size limit or of a deselected source is removed here as well.
void GoogleProvider::deleteRemovedFiles(const std::string& accountID) {
  if (!shouldStop() && !fileIDs_.empty()) {
    const auto stored =
        store_->queryStrings("SELECT id FROM GoogleFile WHERE account = ?", {accountID});
    for (const auto& id : vanished(stored, fileIDs_)) {
      dropIndexData(accountID, id);
      store_->deleteGoogleItem(accountID, id, 1);
    }
    removeUnlisted(SourceTable::GoogleFile, accountID, fileIDs_);
  }
  fileIDs_.clear();
}

// A source of -1 means the whole account, including its token.
void GoogleProvider::removeAccount(const Uuid& accountID) { removeStored(accountID, -1); }

void GoogleProvider::removeSource(const Uuid& accountID, std::int64_t sourceID) {
  removeStored(accountID, sourceID);
}

void GoogleProvider::removeStored(const Uuid& accountID, std::int64_t source) {
  // The removal latch waits for a running pass to let go (a request under way is cancelled
  // at once), so nothing the pass writes can land after these deletes.
  removeWhilePaused([&] {
    const std::string account = accountID.toString();
    // Read before the entries are deleted, since the vectors can only be removed by these ids.
    const auto ids = store_->indexIdsForAccount(account, source);
    // With no handler, or one shutting down, the vectors are skipped, but the stored rows below
    // are still deleted.
    if (!ids.empty() && llmHandler_ && !llmHandler_->shutdownInProgress.load()) {
      if (auto vectors = llmHandler_->embeddingsStore()) vectors->remove(ids);
    }
    store_->deleteIndexingEntries(account, source);
    store_->deleteGoogleAccountItems(account, source);
    // Removing one source keeps the token, which the account's other sources still need.
    if (source < 0) keychain_->deleteToken(account);
  });
}

}  // namespace quillfern::google
