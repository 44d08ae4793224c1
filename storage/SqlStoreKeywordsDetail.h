// The helpers that the keyword store's files share (SqlStoreKeywordLookups.cpp,
// SqlStoreKeywordLayout.cpp, SqlStoreKeywordWrites.cpp, SqlStoreDocumentHits.cpp,
// SqlStoreEarlierSchemaSearches.cpp, SqlStoreKeywordMatches.cpp). Private to storage/; in a
// namespace of their own, so that they meet no other file's helpers when the unity build
// compiles several files as one. Each is described where it is defined.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// ---- SqlStoreKeywordLayout.cpp

std::optional<std::string> withLowerDateKeywords(
    const std::string& text, const std::vector<std::pair<std::string, std::string>>& months);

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
std::string candidateRowsWhere(std::string_view condition, bool metadataRows = false);
void readDocumentHits(const std::function<std::optional<Statement>(std::string_view)>& prepare,
                      Statement& rowsStmt, WordList words, std::vector<KeywordResult>& results,
                      std::size_t expectedRows = 0, const NearTokens* near = nullptr);
std::vector<DocumentHit> documentHitsOfRows(const Prepare& prepare, WordList words,
                                            const std::vector<std::vector<std::string>>& matches,
                                            const std::vector<int64_t>& rows,
                                            bool metadataRows = false);

// ---- SqlStoreEarlierSchemaSearches.cpp

std::vector<DocumentHit> everyDocumentHit(const Prepare& prepare, WordList words,
                                          const std::string& where, const SqlValues& whereValues);

}  // namespace quillfern::keyword_store
