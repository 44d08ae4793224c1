// SqlStore: the FTS5 keyword tables (written and deleted here) and the match queries over
// them. The tables are plain row storage: keywords are matched by scanning rows with the
// levenshtein function; FTS5 MATCH serves only the creator and type filters.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "storage/FuzzyMatch.h"
#include "storage/SqlStore.h"
#include "storage/StoreValues.h"

namespace quillfern {
namespace {

// "(a, b) IN (VALUES (?, ?), ...)" for n pairs: a row qualifies only as a pair, so a row
// that carries the id of one document and the account of another is not taken in.
std::string pairList(std::string_view first, std::string_view second, size_t n) {
  std::string s;
  s.reserve(first.size() + second.size() + 20 + n * 8);
  s.append("(").append(first).append(", ").append(second).append(") IN (VALUES ");
  for (size_t i = 0; i < n; ++i) s += i == 0 ? "(?, ?)" : ", (?, ?)";
  return s + ")";
}

void appendPairs(SqlValues& values, WordList first, WordList second) {
  for (size_t i = 0; i < first.size(); ++i) {
    values.emplace_back(first[i]);
    values.emplace_back(second[i]);
  }
}

// The FTS5 query for a sender: each whitespace-separated word as a quoted string (quotes
// inside doubled), all of them required, in any order. Quoting keeps characters such as
// the at sign of an e-mail address from being read as query syntax.
std::string senderQuery(std::string_view sender) {
  std::string query;
  size_t i = 0;
  while (i < sender.size()) {
    while (i < sender.size() && std::isspace(static_cast<unsigned char>(sender[i]))) ++i;
    if (i == sender.size()) break;
    std::string token = "\"";
    while (i < sender.size() && !std::isspace(static_cast<unsigned char>(sender[i]))) {
      if (sender[i] == '"') token += '"';
      token += sender[i++];
    }
    token += '"';
    if (!query.empty()) query += ' ';
    query += token;
  }
  return query;
}

// Whether `word` is within its tolerance of one of the tokens of `keywords`.
bool wordMatches(const std::string& keywords, const std::string& word) {
  return minimumTokenDistance(keywords, word) <= matchThreshold(word);
}

// Reads the rows of a grouped document query into hits. A group of several rows would
// count a word once per row; it is recounted once from its keyword text.
void readDocumentHits(Statement& stmt, WordList words, std::vector<KeywordResult>& results) {
  while (stmt.step() == Statement::Step::Row) {
    KeywordResult hit;
    hit.id = stmt.text(0);
    hit.account = stmt.text(1);
    hit.table_id = stmt.int32(2);
    const std::string keywords = stmt.text(3);
    int64_t count = stmt.int32(4);
    const int32_t rowCount = stmt.int32(5);
    if (rowCount >= 2) {
      count = 0;
      for (const auto& w : words) count += wordMatches(keywords, w) ? 1 : 0;
    }
    if (hit.id.empty() || hit.account.empty() || count == 0) continue;
    hit.keywords = splitKeywords(keywords);
    hit.matches = count;
    hit.matchQuality = static_cast<float>(count) / static_cast<float>(words.size());
    results.push_back(std::move(hit));
  }
}

template <class Fn>
void forEachBatch(size_t n, size_t batchSize, Fn fn) {
  if (batchSize == 0) return;
  for (size_t start = 0; start < n; start += batchSize) fn(start, std::min(batchSize, n - start));
}

}  // namespace

// ---- Writes. Each public operation takes the lock and runs its statements in one
// savepoint; the forms taking a guard run inside the caller's.

bool SqlStore::replaceDocumentKeywords(const IndexableDocument& document,
                                       const std::vector<std::string>& keywords) {
  auto guard = lock();
  return inSavepoint(guard, [&] { return replaceDocumentKeywords(guard, document, keywords); });
}

bool SqlStore::replaceDocumentKeywords(const Guard& guard, const IndexableDocument& document,
                                       const std::vector<std::string>& keywords) {
  return run(guard, "DELETE FROM DocumentKeywords WHERE id = ? AND account = ?",
             {document.id, document.account}) &&
         run(guard,
             "REPLACE INTO DocumentKeywords(id, account, source, table_id, keywords) "
             "VALUES (?, ?, ?, ?, ?)",
             {document.id, document.account, document.source, document.table_id,
              joinKeywords(keywords)});
}

bool SqlStore::replaceCalendarKeywords(const IndexableDocument& document,
                                       const std::string& keywordText) {
  auto guard = lock();
  return inSavepoint(guard, [&] {
    return run(guard, "DELETE FROM CalendarEntryKeywords WHERE id = ? AND account = ?",
               {document.id, document.account}) &&
           run(guard,
               "REPLACE INTO CalendarEntryKeywords(id, account, source, table_id, start, end, "
               "keywords) VALUES (?, ?, ?, ?, ?, ?, ?)",
               {document.id, document.account, document.source, document.table_id,
                document.start.value_or(0), document.end.value_or(0), keywordText});
  });
}

bool SqlStore::deleteChunkKeywords(const IndexableDocument& document) {
  auto guard = lock();
  return inSavepoint(guard, [&] { return deleteChunkKeywords(guard, document); });
}

bool SqlStore::deleteChunkKeywords(const Guard& guard, const IndexableDocument& document) {
  return run(guard, "DELETE FROM ChunkKeywords WHERE metadata_id = ? AND account = ?",
             {document.id, document.account});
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
  return run(guard,
             "REPLACE INTO ChunkKeywords(id, metadata_id, account, table_id, keywords) "
             "VALUES (?, ?, ?, ?, ?)",
             {storedId(pieceId), document.id, document.account, document.table_id,
              joinKeywords(keywords)});
}

bool SqlStore::replaceDocumentMetadata(const std::string& id, const std::string& account,
                                       int64_t timestamp, const DocumentMetadata& metadata) {
  auto guard = lock();
  return inSavepoint(
      guard, [&] { return replaceDocumentMetadata(guard, id, account, timestamp, metadata); });
}

bool SqlStore::replaceDocumentMetadata(const Guard& guard, const std::string& id,
                                       const std::string& account, int64_t timestamp,
                                       const DocumentMetadata& metadata) {
  return run(guard, "DELETE FROM DocumentMetadata WHERE id = ? AND account = ?", {id, account}) &&
         run(guard,
             "REPLACE INTO DocumentMetadata(id, account, documentType, creator, timestamp) "
             "VALUES (?, ?, ?, ?, ?)",
             {id, account, static_cast<int32_t>(rawValue(metadata.type)),
              metadata.creator.value_or(""), timestamp});
}

bool SqlStore::writeIndexedDocument(
    const IndexableDocument& document, const std::vector<std::string>& keywords,
    const std::vector<std::pair<uint64_t, std::vector<std::string>>>& pieces, int64_t timestamp,
    const DocumentMetadata& metadata) {
  // The lock is held for the whole document, so a second call for the same document waits
  // instead of mixing its piece rows with these.
  auto guard = lock();
  return inSavepoint(guard, [&] {
    if (!replaceDocumentKeywords(guard, document, keywords)) return false;
    if (!deleteChunkKeywords(guard, document)) return false;
    for (const auto& [pieceId, words] : pieces) {
      if (!upsertChunkKeywords(guard, pieceId, document, words)) return false;
    }
    return replaceDocumentMetadata(guard, document.id, document.account, timestamp, metadata);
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
      return run(guard,
                 std::string("DELETE FROM ChunkKeywords WHERE account = ?") +
                     (id.empty() ? "" : " AND metadata_id = ?"),
                 values) &&
             run(guard, "DELETE FROM DocumentMetadata WHERE account = ?" + narrow, values) &&
             run(guard, "DELETE FROM DocumentKeywords WHERE account = ?" + documentNarrow,
                 documentValues);
    }

    // One source of an account: the piece and metadata tables have no source column, so the
    // source's documents are read from DocumentKeywords first, and only their rows go from
    // the other two tables. Without the complete list nothing is deleted.
    std::vector<std::string> ids;
    {
      auto stmt = prepare(guard,
                          "SELECT DISTINCT id FROM DocumentKeywords WHERE account = ? "
                          "AND source = ?");
      const SqlValues values{account, source};
      if (!stmt || !stmt->bind(values)) return false;
      Statement::Step step;
      while ((step = stmt->step()) == Statement::Step::Row) ids.push_back(stmt->text(0));
      if (step != Statement::Step::Done) return false;
    }
    constexpr size_t kBatch = 100;
    bool ok = true;
    forEachBatch(ids.size(), kBatch, [&](size_t start, size_t count) {
      if (!ok) return;
      std::string marks;
      SqlValues values{account};
      for (size_t i = 0; i < count; ++i) {
        marks += i == 0 ? "?" : ", ?";
        values.emplace_back(ids[start + i]);
      }
      ok = run(guard,
               "DELETE FROM ChunkKeywords WHERE account = ? AND metadata_id IN (" + marks + ")",
               values) &&
           run(guard, "DELETE FROM DocumentMetadata WHERE account = ? AND id IN (" + marks + ")",
               values);
    });
    return ok && run(guard, "DELETE FROM DocumentKeywords WHERE account = ? AND source = ?",
                     {account, source});
  });
}

bool SqlStore::deleteCalendarKeywords(const std::string& account, const std::string& id,
                                      int64_t source) {
  auto guard = lock();
  return inSavepoint(guard, [&] { return deleteCalendarKeywords(guard, account, id, source); });
}

bool SqlStore::deleteCalendarKeywords(const Guard& guard, const std::string& account,
                                      const std::string& id, int64_t source) {
  std::string sql = "DELETE FROM CalendarEntryKeywords WHERE account = ?";
  SqlValues values{account};
  if (!id.empty()) {
    sql += " AND id = ?";
    values.emplace_back(id);
  }
  if (source >= 0) {
    sql += " AND source = ?";
    values.emplace_back(source);
  }
  return run(guard, sql, values);
}

// ---- Match queries

std::vector<KeywordResult> SqlStore::matchDocumentKeywords(WordList words) {
  std::vector<KeywordResult> results;
  if (words.empty()) return results;
  const auto expression = fuzzyMatchCountExpression(words);
  const std::string sql = "SELECT id, account, table_id, keywords, " + expression.text +
                          " AS match_count, COUNT(*) AS row_count FROM DocumentKeywords dk "
                          "GROUP BY id, account HAVING match_count > 0 "
                          "ORDER BY match_count DESC";
  const SqlValues& values = expression.values;
  auto guard = lock();
  auto stmt = prepare(guard, sql);
  if (!stmt || !stmt->bind(values)) return results;
  readDocumentHits(*stmt, words, results);
  return results;
}

std::vector<KeywordResult> SqlStore::matchFilteredDocumentKeywords(WordList words,
                                                                   const SearchFilters& filters) {
  std::vector<KeywordResult> results;
  if (words.empty()) return results;

  std::string sql = "SELECT id, account FROM DocumentMetadata dm";
  std::vector<std::string> conditions;
  SqlValues values;
  if (filters.sender) {
    const std::string query = senderQuery(*filters.sender);
    // A sender without words names nobody.
    if (query.empty()) return results;
    conditions.emplace_back("creator MATCH ?");
    values.emplace_back(query);
  }
  if (filters.types && !filters.types->empty()) {
    std::string query;
    for (const auto type : *filters.types) {
      if (!query.empty()) query += " OR ";
      query += std::to_string(rawValue(type));
    }
    conditions.emplace_back("documentType MATCH ?");
    values.emplace_back(query);
  }
  if (filters.end && !std::isnan(*filters.end)) {
    conditions.emplace_back("timestamp <= ?");
    values.emplace_back(wholeSeconds(*filters.end));
  }
  if (filters.begin && !std::isnan(*filters.begin)) {
    conditions.emplace_back("timestamp >= ?");
    values.emplace_back(wholeSeconds(*filters.begin));
  }
  for (size_t i = 0; i < conditions.size(); ++i) {
    sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
  }

  std::vector<std::string> ids, accounts;
  {
    auto guard = lock();
    auto stmt = prepare(guard, sql);
    if (!stmt || !stmt->bind(values)) return results;
    while (stmt->step() == Statement::Step::Row) {
      auto id = stmt->text(0);
      auto account = stmt->text(1);
      if (id.empty() || account.empty()) continue;
      ids.push_back(std::move(id));
      accounts.push_back(std::move(account));
    }
  }
  recountDocumentMatchesInBatches(ids, accounts, words, 100, results);
  return results;
}

void SqlStore::recountDocumentMatches(WordList ids, WordList accounts, WordList words,
                                      std::vector<KeywordResult>& results) {
  if (words.empty() || ids.empty() || ids.size() != accounts.size()) return;
  const auto expression = fuzzyMatchCountExpression(words);
  const std::string sql = "SELECT id, account, table_id, keywords, " + expression.text +
                          " AS match_count, COUNT(*) AS row_count FROM DocumentKeywords dk WHERE " +
                          pairList("id", "account", ids.size()) +
                          " GROUP BY id, account HAVING match_count > 0 "
                          "ORDER BY match_count DESC";
  SqlValues values = expression.values;
  appendPairs(values, ids, accounts);
  auto guard = lock();
  auto stmt = prepare(guard, sql);
  if (!stmt || !stmt->bind(values)) return;
  readDocumentHits(*stmt, words, results);
}

void SqlStore::matchChunkKeywords(WordList accounts, WordList ids, WordList words,
                                  DocumentSet& seen, DocumentHits& hits) {
  if (words.empty() || ids.empty() || ids.size() != accounts.size()) return;
  const auto expression = fuzzyMatchCountExpression(words);
  const std::string sql = "SELECT id, metadata_id, account, table_id, keywords, " +
                          expression.text + " AS match_count FROM ChunkKeywords WHERE " +
                          pairList("account", "metadata_id", ids.size()) +
                          " GROUP BY id HAVING match_count > 0 ORDER BY match_count DESC";
  SqlValues values = expression.values;
  appendPairs(values, accounts, ids);
  auto guard = lock();
  auto stmt = prepare(guard, sql);
  if (!stmt || !stmt->bind(values)) return;
  while (stmt->step() == Statement::Step::Row) {
    KeywordResult hit;
    hit.chunk_id = stmt->uint64(0);
    hit.id = stmt->text(1);
    hit.account = stmt->text(2);
    hit.table_id = stmt->int32(3);
    hit.matches = stmt->int32(5);
    hit.keywords = splitKeywords(stmt->text(4));
    hit.matchQuality = static_cast<float>(hit.matches) / static_cast<float>(words.size());
    DocumentIdentifier key{hit.id, hit.account};
    if (seen.insert(key).second) hits[key];
    hits[key].push_back(std::move(hit));
  }
}

void SqlStore::collectIndexIdsByDocument(WordList ids, WordList accounts, DocumentSet& seen,
                                         DocumentPieceIds& pieces) {
  if (ids.empty() || ids.size() != accounts.size()) return;
  const std::string sql = "SELECT id, metadata_id, account FROM Indexing WHERE " +
                          pairList("metadata_id", "account", ids.size());
  SqlValues values;
  appendPairs(values, ids, accounts);
  auto guard = lock();
  auto stmt = prepare(guard, sql);
  if (!stmt || !stmt->bind(values)) return;
  while (stmt->step() == Statement::Step::Row) {
    DocumentIdentifier key{stmt->text(1), stmt->text(2)};
    if (seen.insert(key).second) pieces[key];
    pieces[key].push_back(stmt->uint64(0));
  }
}

void SqlStore::recountDocumentMatchesInBatches(WordList ids, WordList accounts, WordList words,
                                               size_t batchSize,
                                               std::vector<KeywordResult>& results) {
  if (ids.size() != accounts.size()) return;
  forEachBatch(ids.size(), batchSize, [&](size_t start, size_t count) {
    recountDocumentMatches(ids.subspan(start, count), accounts.subspan(start, count), words,
                           results);
  });
}

void SqlStore::matchChunkKeywordsInBatches(WordList accounts, WordList ids, WordList words,
                                           size_t batchSize, DocumentSet& seen,
                                           DocumentHits& hits) {
  if (ids.size() != accounts.size()) return;
  forEachBatch(ids.size(), batchSize, [&](size_t start, size_t count) {
    matchChunkKeywords(accounts.subspan(start, count), ids.subspan(start, count), words, seen,
                       hits);
  });
}

void SqlStore::indexIdsByDocument(WordList ids, WordList accounts, size_t batchSize,
                                  DocumentSet& seen, DocumentPieceIds& pieces) {
  if (ids.size() != accounts.size()) return;
  forEachBatch(ids.size(), batchSize, [&](size_t start, size_t count) {
    collectIndexIdsByDocument(ids.subspan(start, count), accounts.subspan(start, count), seen,
                              pieces);
  });
}

}  // namespace quillfern
