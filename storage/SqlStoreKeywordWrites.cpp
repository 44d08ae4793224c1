// SqlStore: the writes and deletes of the keyword tables: a document's keywords, metadata
// and pieces replaced, appended or removed, each through the statements that keep the lookup
// tables in step (SqlStoreKeywordLookups.cpp).
#include <algorithm>

#include "storage/SqlStore.h"
#include "storage/SqlStoreKeywordsDetail.h"
#include "storage/StoreValues.h"

namespace quillfern {

// ---- Writes. Each public operation takes the lock and runs its statements in one
// savepoint; the forms taking a guard run inside the caller's.

bool SqlStore::replaceDocumentKeywords(const IndexableDocument& document,
                                       const std::vector<std::string>& keywords) {
  auto guard = lock();
  return inSavepoint(guard, [&] { return replaceDocumentKeywords(guard, document, keywords); });
}

bool SqlStore::replaceDocumentKeywords(const Guard& guard, const IndexableDocument& document,
                                       const std::vector<std::string>& keywords,
                                       Stamping stamping) {
  mergeSegmentsLessOften(guard);
  const auto old =
      integers(guard, "SELECT row FROM DocumentKeywordRows WHERE account = ? AND id = ?",
               {document.account, document.id});
  const std::string text = joinKeywords(keywords);
  // A new document has no old row: the vocabulary's upkeep costs it nothing.
  if (!old || (!old->empty() && !removeKeywordRows(guard, "DocumentKeywords", *old,
                                                   keyword_store::lookupTokens(text))))
    return false;
  const auto row = insertKeywordRow(
      guard, "DocumentKeywords",
      "REPLACE INTO DocumentKeywords(id, account, source, table_id, keywords) "
      "VALUES (?, ?, ?, ?, ?)",
      {document.id, document.account, document.source, document.table_id, text}, stamping);
  return row && addTokens(guard, *row, text);
}

bool SqlStore::replaceCalendarKeywords(const IndexableDocument& document,
                                       const std::string& keywordText) {
  auto guard = lock();
  return inSavepoint(guard, [&] {
    const auto old =
        integers(guard, "SELECT row FROM CalendarEntryKeywordRows WHERE account = ? AND id = ?",
                 {document.account, document.id});
    return old && removeKeywordRows(guard, "CalendarEntryKeywords", *old) &&
           insertKeywordRow(guard, "CalendarEntryKeywords",
                            "REPLACE INTO CalendarEntryKeywords(id, account, source, table_id, "
                            "start, end, keywords) VALUES (?, ?, ?, ?, ?, ?, ?)",
                            {document.id, document.account, document.source, document.table_id,
                             document.start.value_or(0), document.end.value_or(0), keywordText})
               .has_value();
  });
}

bool SqlStore::deleteChunkKeywords(const IndexableDocument& document) {
  auto guard = lock();
  return inSavepoint(guard, [&] { return deleteChunkKeywords(guard, document); });
}

bool SqlStore::deleteChunkKeywords(const Guard& guard, const IndexableDocument& document) {
  const auto rows =
      integers(guard, "SELECT row FROM ChunkKeywordRows WHERE account = ? AND metadata_id = ?",
               {document.account, document.id});
  return rows && removeKeywordRows(guard, "ChunkKeywords", *rows);
}

bool SqlStore::deletePieceKeywords(const std::string& account,
                                   const std::vector<uint64_t>& pieceIds) {
  if (pieceIds.empty()) return true;
  auto guard = lock();
  return inSavepoint(guard, [&] {
    std::vector<int64_t> rows;
    // The page rows these pieces were tied to, and those of them no other piece holds.
    std::vector<int64_t> pages;
    auto untie = prepare(guard, "DELETE FROM DocumentKeywordPieces WHERE piece = ?");
    auto held = prepare(guard, "SELECT 1 FROM DocumentKeywordPieces WHERE row = ? LIMIT 1");
    if (!untie || !held) return false;
    for (const auto id : pieceIds) {
      const auto found =
          integers(guard, "SELECT rowid FROM ChunkKeywords WHERE id = ? AND account = ?",
                   {storedId(id), account});
      if (!found) return false;
      rows.insert(rows.end(), found->begin(), found->end());
      const auto page =
          integers(guard, "SELECT row FROM DocumentKeywordPieces WHERE piece = ?", {storedId(id)});
      if (!page) return false;
      pages.insert(pages.end(), page->begin(), page->end());
      untie->reset();
      if (!untie->bind(SqlValues{storedId(id)}) || !untie->run()) return false;
    }
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    std::vector<int64_t> gone;
    for (const auto page : pages) {
      held->reset();
      if (!held->bind(SqlValues{page})) return false;
      const auto step = held->step();
      held->reset();
      if (step == Statement::Step::Done) {
        gone.push_back(page);
      } else if (step != Statement::Step::Row) {
        return false;
      }
    }
    return removeKeywordRows(guard, "ChunkKeywords", rows) &&
           (gone.empty() ||
            removeKeywordRows(guard, "DocumentKeywords", gone, {}, Stamping::never));
  });
}

bool SqlStore::upsertChunkKeywords(uint64_t pieceId, const IndexableDocument& document,
                                   const std::vector<std::string>& keywords) {
  auto guard = lock();
  return inSavepoint(guard,
                     [&] { return upsertChunkKeywords(guard, pieceId, document, keywords); });
}

bool SqlStore::upsertChunkKeywords(const Guard& guard, uint64_t pieceId,
                                   const IndexableDocument& document,
                                   const std::vector<std::string>& keywords) {
  return insertKeywordRow(guard, "ChunkKeywords",
                          "REPLACE INTO ChunkKeywords(id, metadata_id, account, table_id, "
                          "keywords) VALUES (?, ?, ?, ?, ?)",
                          {storedId(pieceId), document.id, document.account, document.table_id,
                           joinKeywords(keywords)})
      .has_value();
}

bool SqlStore::replaceDocumentMetadata(const std::string& id, const std::string& account,
                                       int64_t timestamp, const DocumentMetadata& metadata) {
  auto guard = lock();
  return inSavepoint(
      guard, [&] { return replaceDocumentMetadata(guard, id, account, timestamp, metadata); });
}

void SqlStore::mergeSegmentsLessOften(const Guard& guard) {
  if (mergingChecked_) return;
  mergingChecked_ = true;
  // Each commit adds a small segment to both indexes, and with FTS5's default of merging four
  // at a time every entry is rewritten at each of log4(n) levels: in a store of 100,000
  // documents the merges cost more than the rest of an indexed document's writing. Merging
  // sixteen at a time rewrites each entry half as often, and searches read a few more
  // segments instead. A level is merged at once (inside one commit) when it reaches the
  // crisis count, which by default equals sixteen: raised as far above the merge count as
  // FTS5's defaults set it, so that each level is merged step by step over later commits
  // and no commit waits for a whole level of a large store. Settings in each table's own
  // configuration: no row changes, and a failure only costs speed.
  for (const std::string table : {"DocumentKeywords", "DocumentMetadata"}) {
    for (const auto& [key, value] : {std::pair<std::string, int64_t>{"automerge", 16},
                                     std::pair<std::string, int64_t>{"crisismerge", 64}}) {
      const auto set =
          integers(guard, "SELECT v FROM " + table + "_config WHERE k = ? AND v = ?", {key, value});
      if (set && set->empty())
        run(guard, "INSERT INTO " + table + "(" + table + ", rank) VALUES (?, ?)", {key, value});
    }
  }
}

bool SqlStore::replaceDocumentMetadata(const Guard& guard, const std::string& id,
                                       const std::string& account, int64_t timestamp,
                                       const DocumentMetadata& metadata, Stamping stamping) {
  mergeSegmentsLessOften(guard);
  const auto old = integers(
      guard, "SELECT row FROM DocumentMetadataRows WHERE account = ? AND id = ?", {account, id});
  return old && removeKeywordRows(guard, "DocumentMetadata", *old, {}, stamping) &&
         insertKeywordRow(guard, "DocumentMetadata",
                          "REPLACE INTO DocumentMetadata(id, account, documentType, creator, "
                          "timestamp) VALUES (?, ?, ?, ?, ?)",
                          {id, account, static_cast<int32_t>(rawValue(metadata.type)),
                           metadata.creator.value_or(""), timestamp},
                          stamping)
             .has_value();
}

bool SqlStore::appendDocumentKeywords(
    const Guard& guard, const IndexableDocument& document, const std::vector<std::string>& keywords,
    std::span<const std::pair<uint64_t, std::vector<std::string>>> pieces) {
  mergeSegmentsLessOften(guard);
  // The earlier pages' rows stay as they are: rewriting a merged row would cost every page
  // what the whole document holds. A word of several pages is kept once per page, which the
  // page's pieces hold too; the rows go with the pieces (deletePieceKeywords).
  const std::string text = joinKeywords(keywords);
  const auto row = insertKeywordRow(
      guard, "DocumentKeywords",
      "INSERT INTO DocumentKeywords(id, account, source, table_id, keywords) "
      "VALUES (?, ?, ?, ?, ?)",
      {document.id, document.account, document.source, document.table_id, text}, Stamping::never);
  if (!row || !addTokens(guard, *row, text)) return false;
  auto tie =
      prepare(guard, "INSERT OR REPLACE INTO DocumentKeywordPieces(piece, row) VALUES (?, ?)");
  if (!tie) return false;
  for (const auto& piece : pieces) {
    tie->reset();
    if (!tie->bind(SqlValues{storedId(piece.first), *row}) || !tie->run()) return false;
  }
  return true;
}

bool SqlStore::writeIndexedDocument(
    const IndexableDocument& document, const std::vector<std::string>& keywords,
    const std::vector<std::pair<uint64_t, std::vector<std::string>>>& pieces, int64_t timestamp,
    const DocumentMetadata& metadata) {
  // The lock is held for the whole document, so a second call for the same document waits
  // instead of mixing its piece rows with these.
  auto guard = lock();
  return inSavepoint(guard, [&] {
    if (document.addsToEarlier) {
      if (!appendDocumentKeywords(guard, document, keywords, pieces)) return false;
    } else if (!replaceDocumentKeywords(guard, document, keywords, Stamping::byMetadata) ||
               !deleteChunkKeywords(guard, document)) {
      return false;
    }
    for (const auto& [pieceId, words] : pieces) {
      if (!upsertChunkKeywords(guard, pieceId, document, words)) return false;
    }
    // A growing document's rows read its newest time from the metadata (Stamping::never), so
    // its new metadata stamps none of them.
    return replaceDocumentMetadata(guard, document.id, document.account, timestamp, metadata,
                                   document.addsToEarlier ? Stamping::never : Stamping::now);
  });
}

// ---- Deletes

bool SqlStore::deleteKeywords(const std::string& account, const std::string& id, int64_t source) {
  auto guard = lock();
  return deleteKeywords(guard, account, id, source);
}

bool SqlStore::deleteKeywords(const Guard& guard, const std::string& account, const std::string& id,
                              int64_t source) {
  return inSavepoint(guard, [&] {
    // The piece and metadata rows go before the document rows: those are the only way to
    // find a source's documents.
    if (!id.empty() || source < 0) {
      std::string narrow = id.empty() ? "" : " AND id = ?";
      SqlValues values{account};
      if (!id.empty()) values.emplace_back(id);
      SqlValues documentValues = values;
      std::string documentNarrow = narrow;
      if (source >= 0) {
        documentNarrow += " AND source = ?";
        documentValues.emplace_back(source);
      }
      const auto pieces =
          integers(guard,
                   std::string("SELECT row FROM ChunkKeywordRows WHERE account = ?") +
                       (id.empty() ? "" : " AND metadata_id = ?"),
                   values);
      if (!pieces || !removeKeywordRows(guard, "ChunkKeywords", *pieces)) return false;
      const auto metadata = integers(
          guard, "SELECT row FROM DocumentMetadataRows WHERE account = ?" + narrow, values);
      if (!metadata || !removeKeywordRows(guard, "DocumentMetadata", *metadata)) return false;
      const auto documents =
          integers(guard, "SELECT row FROM DocumentKeywordRows WHERE account = ?" + documentNarrow,
                   documentValues);
      return documents && removeKeywordRows(guard, "DocumentKeywords", *documents);
    }

    // One source of an account: the piece and metadata tables have no source column, so the
    // source's documents are read first, and only their rows go from the other two tables.
    // Without the complete list nothing is deleted.
    std::vector<std::string> ids;
    {
      auto stmt = prepare(guard,
                          "SELECT DISTINCT id FROM DocumentKeywordRows WHERE account = ? "
                          "AND source = ?");
      const SqlValues values{account, source};
      if (!stmt || !stmt->bind(values)) return false;
      Statement::Step step;
      while ((step = stmt->step()) == Statement::Step::Row) ids.push_back(stmt->text(0));
      if (step != Statement::Step::Done) return false;
    }
    const std::vector<std::string> accounts(ids.size(), account);
    const auto pieces =
        rowsOfPairs(guard, "SELECT row FROM ChunkKeywordRows WHERE account = ? AND metadata_id = ?",
                    accounts, ids);
    if (!pieces || !removeKeywordRows(guard, "ChunkKeywords", *pieces)) return false;
    const auto metadata = rowsOfPairs(
        guard, "SELECT row FROM DocumentMetadataRows WHERE account = ? AND id = ?", accounts, ids);
    if (!metadata || !removeKeywordRows(guard, "DocumentMetadata", *metadata)) return false;
    const auto documents =
        integers(guard, "SELECT row FROM DocumentKeywordRows WHERE account = ? AND source = ?",
                 {account, source});
    return documents && removeKeywordRows(guard, "DocumentKeywords", *documents);
  });
}

bool SqlStore::deleteCalendarKeywords(const std::string& account, const std::string& id,
                                      int64_t source) {
  auto guard = lock();
  return inSavepoint(guard, [&] { return deleteCalendarKeywords(guard, account, id, source); });
}

bool SqlStore::deleteCalendarKeywords(const Guard& guard, const std::string& account,
                                      const std::string& id, int64_t source) {
  std::string sql = "SELECT row FROM CalendarEntryKeywordRows WHERE account = ?";
  SqlValues values{account};
  if (!id.empty()) {
    sql += " AND id = ?";
    values.emplace_back(id);
  }
  if (source >= 0) {
    sql += " AND source = ?";
    values.emplace_back(source);
  }
  const auto rows = integers(guard, sql, values);
  return rows && removeKeywordRows(guard, "CalendarEntryKeywords", *rows);
}

}  // namespace quillfern
