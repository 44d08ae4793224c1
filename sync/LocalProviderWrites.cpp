// The local connector's writes: each group of parsed files written in one transaction, a file
// left out whole when its write fails, and the purge of the rows of files that changed, were
// marked, or are gone from their folders.
#include <algorithm>
#include <ctime>

#include "core/LocalAccount.h"
#include "sync/ItemIndexing.h"
#include "sync/LocalProvider.h"
#include "sync/LocalProviderDetail.h"

namespace quillfern {

namespace {

std::int64_t threadCpuNanos() {
  timespec at{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &at);
  return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + at.tv_nsec;
}

}  // namespace

void LocalProvider::writeFinished(const std::vector<PendingFile>& pending,
                                  const std::vector<FileRows>& rows,
                                  const std::vector<std::size_t>& finished) {
  // A pass told to stop writes nothing more: the files stay as they were, and the next pass
  // takes them up.
  if (walkStopped_) return;
  std::vector<std::function<bool()>> writes;
  writes.reserve(finished.size());
  for (const auto index : finished) {
    if (rows[index].kind == FileRows::Kind::none) continue;
    writes.emplace_back(
        [this, &file = pending[index], &rows = rows[index]] { return writeRows(file, rows); });
  }
  if (writes.empty()) return;
  const local_provider::Span write(timings_ ? &timings_->writes : nullptr);
  const std::int64_t began = timings_ ? timings_->now() : 0;
  const std::int64_t beganCpu = timings_ ? threadCpuNanos() : 0;
  // Vectors live in their own store: removed before the group, which holds the main one.
  for (const auto index : finished) {
    if (rows[index].kind != FileRows::Kind::none && pending[index].purgeFirst)
      removeVectors(storedPieces(pending[index].entry.id));
  }
  // A file whose write fails is left out whole: a new one keeps no row, a changed one its
  // earlier version's, and either way the next pass reads it again.
  store_->writeGroup(writes);
  if (timings_) {
    timings_->files += static_cast<std::int64_t>(writes.size());
    ++timings_->groups;
    timings_->addGroup(began, writes.size());
    timings_->writesCpu += threadCpuNanos() - beganCpu;
  }
}

bool LocalProvider::writeRows(const PendingFile& file, const FileRows& rows) {
  // The pieces are read again inside the group's transaction, which is what the delete sees.
  if (file.purgeFirst && !deleteStoredRows(file.entry.id, storedPieces(file.entry.id)))
    return false;
  LocalFileEntry entry = file.entry;
  switch (rows.kind) {
    case FileRows::Kind::none:
      return true;
    case FileRows::Kind::unreadable:
      entry.status = kUnreadable;
      break;
    case FileRows::Kind::noText:
      entry.status = kNoText;
      break;
    case FileRows::Kind::pending:
      entry.status = kIndexing;
      break;
    case FileRows::Kind::indexed: {
      const auto& indexer = llmHandler_->keywordIndexer();
      if (rows.keywords && (!indexer || !indexer->writeDocumentRows(rows.document, *rows.keywords)))
        return false;
      for (const auto& piece : rows.pieces) {
        if (!store_->upsertIndexingEntry(piece)) return false;
      }
      // Last, so that a file stands at indexed only with every row of its text in.
      entry.status = kIndexed;
      break;
    }
  }
  return store_->upsertLocalFile(entry, file.version);
}

void LocalProvider::purgeLocalFile(const std::string& id) {
  const auto pieces = storedPieces(id);
  removeVectors(pieces);
  deleteStoredRows(id, pieces);
}

std::vector<std::uint64_t> LocalProvider::storedPieces(const std::string& id) const {
  return store_->indexIdsForDocument(std::string(kLocalAccountId), id, 0);
}

void LocalProvider::removeVectors(const std::vector<std::uint64_t>& pieces) {
  if (pieces.empty() || !llmHandler_ || llmHandler_->shutdownInProgress.load()) return;
  if (const auto vectors = llmHandler_->embeddingsStore()) vectors->remove(pieces);
}

bool LocalProvider::deleteStoredRows(const std::string& id,
                                     const std::vector<std::uint64_t>& pieces) {
  // Every delete is tried even after one fails, as a purge outside a group needs; inside
  // one, the failure takes the file's group entry back whole.
  bool ok = true;
  for (const auto chunk : pieces)
    ok = store_->execute("DELETE FROM Indexing WHERE id = ?", {static_cast<std::int64_t>(chunk)}) &&
         ok;
  ok = store_->deleteLocalFile(id) && ok;
  // The document's keyword, piece and metadata rows, through the store so that its lookup
  // tables follow.
  ok = store_->deleteKeywords(std::string(kLocalKeywordAccount), id, -1) && ok;
  return ok;
}

void LocalProvider::removeMarkedFiles() {
  if (shouldStop()) return;
  for (const auto& id : store_->queryStrings("SELECT id FROM LocalFile WHERE status = ?",
                                             {static_cast<std::int32_t>(kIndexing)}))
    purgeLocalFile(id);
}

void LocalProvider::removeDeletedFiles() {
  // Only a complete walk tells which files are gone, and only in the folders it listed to the
  // end (an empty one too) or found gone: rows of a folder that could not be listed stay.
  if (shouldStop() || walkStopped_ || newAccountArrived()) {
    fileIDs_.clear();
    return;
  }
  std::vector<std::pair<std::string, std::int64_t>> rows;
  store_->queryRows("SELECT id, source FROM LocalFile", {}, [&](const Statement& row) {
    rows.emplace_back(row.text(0), row.int64(1));
    return true;
  });
  for (const auto& [id, source] : rows) {
    if (id.empty() || fileIDs_.contains(id)) continue;
    const auto state = folderStates_.find(source);
    if (state != folderStates_.end() && state->second == FolderState::unavailable) continue;
    purgeLocalFile(id);
  }
  // Files of a table made again since, gone from their folders before this walk. Those of a
  // folder that could not be listed are left, as their rows would be.
  if (std::none_of(folderStates_.begin(), folderStates_.end(),
                   [](const auto& state) { return state.second == FolderState::unavailable; }))
    removeUnlistedItems(
        *store_, llmHandler_.get(), SourceTable::LocalFile, std::string(kLocalAccountId),
        [&](const std::string& id) { return fileIDs_.contains(id); },
        std::string(kLocalKeywordAccount));
  fileIDs_.clear();
}

}  // namespace quillfern
