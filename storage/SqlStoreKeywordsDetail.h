// The helpers that the keyword store's files share (SqlStoreKeywordLookups.cpp,
// SqlStoreLookupRebuild.cpp, SqlStoreKeywordLayout.cpp, SqlStoreKeywordWrites.cpp,
// SqlStoreDocumentHits.cpp, SqlStoreEarlierSchemaSearches.cpp, SqlStoreKeywordMatches.cpp).
// Private to storage/; in a namespace of their own, so that they meet no other file's helpers
// when the unity build compiles several files as one. Each is described where it is defined.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/StringHash.h"
#include "storage/FuzzyMatch.h"
#include "storage/SqlStore.h"

namespace quillfern::keyword_store {

using Prepare = std::function<std::optional<Statement>(std::string_view)>;

// ---- SqlStoreKeywordLookups.cpp

std::string newestOfDocument(std::string_view account, std::string_view id);
std::vector<std::string> lookupTokens(std::string_view text);
bool foundByFullTextIndex(std::string_view token);
std::string keywordPhraseQuery(std::span<const std::string> tokens);
std::optional<std::vector<int64_t>> integersOf(std::optional<Statement> stmt,
                                               const SqlValues& values);
std::optional<std::vector<int64_t>> rowsOfPairsOf(std::optional<Statement> stmt, WordList first,
                                                  WordList second);

// ---- SqlStoreLookupRebuild.cpp

// The identity lookup tables and how each is filled from its keyword table: `fill` reads it
// under a WHERE clause, to which a step adds a range of `rowid` (the column that holds the
// rowid in `source`, the table read). The full-text tables are read from their content
// tables, which give a row without a statement of FTS5's own. A keyed one cannot hold a row
// without an identity, which no lookup by identity could find anyway.
struct IdentityLookup {
  std::string_view table;
  bool keyed;
  std::string_view source;
  std::string_view rowid;
  std::string_view fill;
};
inline constexpr IdentityLookup kIdentityLookups[] = {
    {"DocumentKeywordRows", true, "DocumentKeywords_content", "id",
     "INSERT INTO DocumentKeywordRows(row, id, account, source) SELECT id, c0, c1, c2 FROM "
     "DocumentKeywords_content WHERE c0 IS NOT NULL AND c1 IS NOT NULL"},
    {"ChunkKeywordRows", true, "ChunkKeywords", "rowid",
     "INSERT INTO ChunkKeywordRows(row, metadata_id, account) SELECT rowid, metadata_id, "
     "account FROM ChunkKeywords WHERE metadata_id IS NOT NULL AND account IS NOT NULL"},
    {"DocumentMetadataRows", true, "DocumentMetadata_content", "id",
     "INSERT INTO DocumentMetadataRows(row, id, account) SELECT id, c0, c1 FROM "
     "DocumentMetadata_content WHERE c0 IS NOT NULL AND c1 IS NOT NULL"},
    {"CalendarEntryKeywordRows", false, "CalendarEntryKeywords", "rowid",
     "INSERT INTO CalendarEntryKeywordRows(row, id, account, source) SELECT rowid, id, account, "
     "source FROM CalendarEntryKeywords WHERE 1"},
};

std::string keywordTimesFill();

// How far a rebuild of the lookup tables has come (SqlStore::rebuildLookupStep). The
// keyword rows must not change between its steps, except by the lowering of their date
// keywords when `lowering` is given.
struct LookupRebuild {
  enum class Phase { clear, documentRows, groups, tokens, times, pieceRows, done };
  Phase phase = Phase::clear;
  std::size_t identity = 0;  // the identity lookup of the phase being filled
  int64_t after = std::numeric_limits<int64_t>::min();  // the last rowid of the phase done
  int64_t rows = 5000;  // document keyword rows per step; four times as many of the others
  const MonthNames* lowering = nullptr;  // the month names read lowered; null: rows as stored
  // The rows of each document of several rows (left by earlier builds), by rowid, and the
  // row's document among them; a document's rows are emptied once its tokens are posted.
  std::vector<std::vector<int64_t>> groups;
  std::unordered_map<int64_t, std::size_t> groupOf;
  std::unordered_set<std::string, platform::StringHash, std::equal_to<>> vocabulary;  // written
};

// How far the lowering of the rows' date keywords has come (SqlStore::lowerDateKeywordsStep).
struct DateLowering {
  const MonthNames* months = nullptr;
  std::size_t table = 0;  // 0: DocumentKeywords, 1: ChunkKeywords, 2: done
  int64_t after = std::numeric_limits<int64_t>::min();  // the last rowid of the table read
  int64_t rows = 5000;   // document keyword rows per step; four times as many pieces
  bool write = true;     // false: only whether a row would change is found
  bool changed = false;  // whether a row changed (or would)
};

// ---- SqlStoreKeywordLayout.cpp

MonthNames lowerableMonthNames();
std::optional<std::string> withLowerDateKeywords(std::string_view text, const MonthNames& months);

// ---- SqlStoreDocumentHits.cpp

// A document found by a search, before it is ranked.
struct DocumentHit {
  KeywordResult result;
  std::string keywordText;
  int64_t newest = std::numeric_limits<int64_t>::min();
  int64_t edits = -1;      // known for a single row; for the others computed for ties only
  int64_t positions = -1;  // matchedPositions: from the scan when read there, else for ties only
  // Its document's metadata rows, where the read asked for them (candidateRowsWhere): none,
  // the one in metadataRow, or several, which are then asked again.
  enum class Metadata : uint8_t { unread, none, one, several };
  Metadata metadata = Metadata::unread;
  int64_t metadataRow = 0;
};

class NearTokens;

std::string keywordsAsSearched(std::string_view column, bool datesLowered);
std::string rowidList(std::string_view column, const std::vector<int64_t>& rows);
SqlExpression documentGroupColumns(WordList words, std::string_view newest);
void readGroupedHits(Statement& stmt, WordList words, std::vector<DocumentHit>& hits);
void rankDocumentHits(std::vector<DocumentHit>& hits, WordList words,
                      std::vector<KeywordResult>& results);
// The flags of the words the keyword text holds among its keywords (holdsKeyword), appended.
void appendHeldWords(std::string_view keywordText, WordList words, std::vector<uint8_t>& held);
// What pruneKeywordResults keeps of the hits ranked, where it keeps any, ranking only those
// (true); else all of them ranked (false). The hits are left moved from.
bool rankKeptDocumentHits(std::vector<DocumentHit>& hits, WordList words,
                          std::vector<KeywordResult>& results);
std::string candidateRowsWhere(std::string_view condition, bool datesLowered,
                               bool metadataRows = false);
void readDocumentHits(const std::function<std::optional<Statement>(std::string_view)>& prepare,
                      Statement& rowsStmt, WordList words, std::vector<KeywordResult>& results,
                      std::size_t expectedRows = 0, const NearTokens* near = nullptr,
                      bool datesLowered = false);
std::vector<DocumentHit> documentHitsOfRows(const Prepare& prepare, WordList words,
                                            const std::vector<std::vector<std::string>>& matches,
                                            const std::vector<int64_t>& rows, bool datesLowered,
                                            bool metadataRows = false);

// ---- SqlStoreEarlierSchemaSearches.cpp

std::vector<DocumentHit> everyDocumentHit(const Prepare& prepare, WordList words,
                                          const std::string& where, const SqlValues& whereValues);

}  // namespace quillfern::keyword_store
