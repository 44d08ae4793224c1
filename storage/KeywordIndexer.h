// Feeds the keyword tables with each indexed document and its pieces, and answers keyword
// searches over them: the documents that match a question's words, ranked and pruned, and
// the matching pieces of given documents. Holds no state besides what construction sets, so
// indexing and searches may run on any threads at once; they meet only in the database.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/DocumentMetadata.h"
#include "core/KeywordResult.h"
#include "core/SearchFilters.h"
#include "runtime/ContentKey.h"
#include "storage/IndexableDocument.h"
#include "storage/KeywordIndexerDates.h"
#include "storage/KeywordIndexerRanking.h"
#include "storage/SearchHelpers.h"

namespace quillfern {

class SqlStore;

// A piece of a document: its running identifier and its text.
using IndexablePiece = std::pair<std::uint64_t, std::string>;

// The rows that indexing one document writes: its keywords (date keywords last), the words
// of each piece that shares some, and its metadata row's values.
struct DocumentKeywordRows {
  std::vector<std::string> keywords;
  std::vector<std::pair<std::uint64_t, std::vector<std::string>>> pieces;
  std::int64_t timestamp = 0;  // whole seconds
  DocumentMetadata metadata;
};

class KeywordIndexer {
 public:
  // The first form asks the keychain for the content key, as every long-lived component
  // does when it is made.
  explicit KeywordIndexer(std::shared_ptr<SqlStore> store);
  KeywordIndexer(std::shared_ptr<SqlStore> store, ContentKey key);
  virtual ~KeywordIndexer() = default;

  // Writes the document's keyword row (with its date keywords), one row per piece that
  // shares keywords with the document, and its metadata row, all in one transaction.
  // Returns the document's keywords as stored, or an empty list when nothing was written:
  // no pieces, empty content, no keywords, or a row could not be written (the rows stored
  // earlier for the document then stay as they were). `writeFailed`, when given, tells the
  // last case apart: it is set exactly when the rows could not be written.
  virtual std::vector<std::string> indexDocument(std::string_view content,
                                                 const IndexableDocument& document,
                                                 const std::vector<IndexablePiece>& pieces,
                                                 bool* writeFailed = nullptr) const;

  // What indexDocument would write, without touching the store: absent when it would write
  // nothing (no pieces, empty content, no keywords). Callers that write several documents
  // in one transaction extract on their own threads and write with writeDocumentRows.
  std::optional<DocumentKeywordRows> documentRows(std::string_view content,
                                                  const IndexableDocument& document,
                                                  const std::vector<IndexablePiece>& pieces) const;
  // The rows of documentRows, in one transaction (or a savepoint of the caller's); false
  // when they could not be written, and the document's earlier rows then stay.
  bool writeDocumentRows(const IndexableDocument& document, const DocumentKeywordRows& rows) const;

  // The document's type, prepared creator and whole-second time in DocumentMetadata.
  virtual bool writeDocumentMetadata(const IndexableDocument& document) const;

  // The documents matching the query's words within each word's spelling tolerance,
  // restricted by the filters when any is set: the exact hits and those holding a rare
  // query word when there are any, else every hit that meets the question's numbers and
  // month names.
  virtual std::vector<KeywordResult> searchDocuments(std::string_view query,
                                                     const SearchFilters& filters) const;

  // The matching pieces of the given documents, per document; documents without a
  // matching piece have no entry.
  virtual std::unordered_map<DocumentIdentifier, std::vector<KeywordResult>> searchChunks(
      std::string_view query, const std::vector<KeywordResult>& documents) const;

  // Numbers and month names in a question are demands: keeps the results that hold one of
  // them and, when the question has other words too, one of those.
  virtual std::vector<KeywordResult> applyExclusions(
      const std::vector<std::string>& words, const std::vector<KeywordResult>& results) const;

  const std::vector<std::string>& monthList() const { return monthList_; }
  const SearchHelpers& searchHelpers() const { return searchHelpers_; }
  // The database the keyword rows are written to.
  const std::shared_ptr<SqlStore>& sqlStore() const { return sqlStore_; }

 private:
  std::shared_ptr<SqlStore> sqlStore_;
  SearchHelpers searchHelpers_;
  std::vector<std::string> monthList_;  // en_US month names, full then abbreviated, lower case
};

// The words a query is searched with: its query keywords (short words dropped, lemmas
// added) or, when there are none, the query split at single spaces; in lower case, as the
// stored keywords are.
std::vector<std::string> keywordQueryWords(std::string_view query);

}  // namespace quillfern
