// SqlStore: the lookup tables beside the keyword tables (see SqlStore::lookupSchema), which
// narrow each query and delete to the rows that matter, and the two statements every keyword
// row is written and removed through (insertKeywordRow, removeKeywordRows), which keep them,
// the document rows' time stamps and the vocabulary in step with the rows.
#include <algorithm>
#include <span>
#include <unordered_set>

#include "storage/FuzzyMatch.h"
#include "storage/SqlStore.h"
#include "storage/SqlStoreKeywordsDetail.h"
#include "storage/StoreValues.h"

namespace quillfern {

namespace {

// The document keyword rows of the document of metadata row ?1.
constexpr std::string_view kRowsOfMetadataDocument =
    "SELECT row FROM DocumentKeywordRows WHERE account = (SELECT c1 FROM DocumentMetadata_content "
    "WHERE id = ?1) AND id = (SELECT c0 FROM DocumentMetadata_content WHERE id = ?1)";

// The lookup table of a keyword table.
std::string_view rowsTableOf(std::string_view table) {
  if (table == "DocumentKeywords") return "DocumentKeywordRows";
  if (table == "ChunkKeywords") return "ChunkKeywordRows";
  if (table == "DocumentMetadata") return "DocumentMetadataRows";
  return "CalendarEntryKeywordRows";
}

}  // namespace

namespace keyword_store {

// The newest time stamp of the document of the identity in the columns `account` and `id`:
// the greatest among the metadata rows of that identity, NULL when it has none.
std::string newestOfDocument(std::string_view account, std::string_view id) {
  return "(SELECT max(m.c4) FROM DocumentMetadataRows r JOIN DocumentMetadata_content m ON m.id "
         "= r.row WHERE r.account = " +
         std::string(account) + " AND r.id = " + std::string(id) + ")";
}

// The distinct tokens a row is found by: the runs between spaces, or the marker " " when
// levenshtein reads the text's tokens otherwise.
std::vector<std::string> lookupTokens(std::string_view text) {
  if (!tokensAreSpaceRuns(text)) return {" "};
  auto tokens = splitKeywords(text);
  std::sort(tokens.begin(), tokens.end());
  tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
  return tokens;
}

// Whether DocumentKeywords' full-text index finds the rows holding the token, as the
// phrase of its own tokenizer's tokens: it has one when the token has an ASCII letter or
// digit (those are word characters to it whatever else the token holds). Its phrase then
// matches every row holding the token between spaces, and a few more, which the match
// count leaves out.
bool foundByFullTextIndex(std::string_view token) {
  return std::any_of(token.begin(), token.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// The FTS5 query for rows whose keywords hold any of the tokens: each token a quoted
// phrase (quotes inside doubled), restricted to the keywords column.
std::string keywordPhraseQuery(std::span<const std::string> tokens) {
  std::string query = "keywords : (";
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i != 0) query += " OR ";
    query += '"';
    for (const char c : tokens[i]) {
      if (c == '"') query += '"';
      query += c;
    }
    query += '"';
  }
  return query + ")";
}

// The integers of the first column of a prepared lookup; absent when a step fails.
std::optional<std::vector<int64_t>> integersOf(std::optional<Statement> stmt,
                                               const SqlValues& values) {
  if (!stmt || !stmt->bind(values)) return std::nullopt;
  std::vector<int64_t> out;
  Statement::Step step;
  while ((step = stmt->step()) == Statement::Step::Row) out.push_back(stmt->int64(0));
  if (step != Statement::Step::Done) return std::nullopt;
  return out;
}

// The rows of each (first[i], second[i]) through a prepared lookup of two parameters,
// sorted and each once.
std::optional<std::vector<int64_t>> rowsOfPairsOf(std::optional<Statement> stmt, WordList first,
                                                  WordList second) {
  if (!stmt) return std::nullopt;
  std::vector<int64_t> out;
  for (size_t i = 0; i < first.size(); ++i) {
    stmt->reset();
    if (!stmt->bind(SqlValues{first[i], second[i]})) return std::nullopt;
    Statement::Step step;
    while ((step = stmt->step()) == Statement::Step::Row) out.push_back(stmt->int64(0));
    if (step != Statement::Step::Done) return std::nullopt;
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace keyword_store

std::optional<std::vector<int64_t>> SqlStore::integers(const Guard& guard, std::string_view sql,
                                                       const SqlValues& values) const {
  return keyword_store::integersOf(prepare(guard, sql), values);
}

std::optional<std::vector<int64_t>> SqlStore::rowsOfPairs(const Guard& guard, std::string_view sql,
                                                          WordList first, WordList second) const {
  return keyword_store::rowsOfPairsOf(prepare(guard, sql), first, second);
}

bool SqlStore::addTokens(const Guard& guard, int64_t row, std::string_view keywordText) {
  auto posting =
      prepare(guard, "INSERT OR IGNORE INTO DocumentKeywordTokens(token, row) VALUES (?, ?)");
  auto word = prepare(guard, "INSERT OR IGNORE INTO KeywordVocabulary(token) VALUES (?)");
  if (!posting || !word) return false;
  for (const auto& token : keyword_store::lookupTokens(keywordText)) {
    if (token == " " || !keyword_store::foundByFullTextIndex(token)) {
      posting->reset();
      if (!posting->bind(SqlValues{token, row}) || !posting->run()) return false;
    }
    if (token == " ") continue;
    // A token in memory is in the table too unless marked otherwise.
    if (vocabulary_.contains(token) && !unstoredTokens_.contains(token)) continue;
    word->reset();
    if (!word->bind(SqlValues{token}) || !word->run()) return false;
    insertedTokens_.push_back(token);
    unstoredTokens_.erase(token);
    // Kept even when the transaction rolls back: a token without rows only costs a lookup.
    // Added before the commit, so a search that sees the row also finds the token.
    if (!vocabulary_.contains(token)) {
      std::unique_lock words(vocabularyMutex_);
      vocabulary_.add(token);
    }
    // Dropped earlier in this transaction and back now: the commit must not forget it.
    if (!droppedTokens_.empty()) std::erase(droppedTokens_, token);
  }
  return true;
}

std::optional<bool> SqlStore::tokenHeld(const Guard& guard, const std::string& token) {
  auto posting = prepare(guard, "SELECT 1 FROM DocumentKeywordTokens WHERE token = ? LIMIT 1");
  if (!posting || !posting->bind(SqlValues{token})) return std::nullopt;
  const auto step = posting->step();
  posting->reset();
  if (step == Statement::Step::Row) return true;
  if (step != Statement::Step::Done) return std::nullopt;
  if (!keyword_store::foundByFullTextIndex(token)) return false;
  // The phrase finds every row holding the token and a few more; the first that holds it
  // as one of its space-separated tokens ends the read.
  auto rows =
      prepare(guard, "SELECT keywords FROM DocumentKeywords WHERE DocumentKeywords MATCH ?");
  if (!rows || !rows->bind(SqlValues{keyword_store::keywordPhraseQuery(std::span(&token, 1))}))
    return std::nullopt;
  bool held = false;
  Statement::Step found;
  while (!held && (found = rows->step()) == Statement::Step::Row) {
    const std::string text = rows->text(0);
    if (!tokensAreSpaceRuns(text)) continue;
    const auto tokens = splitKeywords(text);
    held = std::find(tokens.begin(), tokens.end(), token) != tokens.end();
  }
  rows->reset();
  if (!held && found != Statement::Step::Done) return std::nullopt;
  return held;
}

bool SqlStore::removeKeywordRows(const Guard& guard, std::string_view table,
                                 const std::vector<int64_t>& rows,
                                 const std::vector<std::string>& kept, Stamping stamping) {
  // Rows of a file still to be upgraded are found only once its lookup tables are whole.
  if (earlierSchema_.load()) return false;
  const bool documents = table == "DocumentKeywords";
  auto text = documents ? prepare(guard, "SELECT keywords FROM DocumentKeywords WHERE rowid = ?")
                        : std::nullopt;
  auto posting =
      documents ? prepare(guard, "DELETE FROM DocumentKeywordTokens WHERE token = ? AND row = ?")
                : std::nullopt;
  auto unused =
      documents ? prepare(guard, "DELETE FROM KeywordVocabulary WHERE token = ?") : std::nullopt;
  auto row = prepare(guard, "DELETE FROM " + std::string(table) + " WHERE rowid = ?");
  // A document row's time stamp goes with it; the rows of a metadata row's document have
  // theirs read again once it is gone.
  const bool metadata = table == "DocumentMetadata" && stamping != Stamping::never;
  auto stamp =
      documents ? prepare(guard, "DELETE FROM DocumentKeywordTimes WHERE row = ?") : std::nullopt;
  auto tied =
      documents ? prepare(guard, "DELETE FROM DocumentKeywordPieces WHERE row = ?") : std::nullopt;
  auto stamped = metadata ? prepare(guard, kRowsOfMetadataDocument) : std::nullopt;
  // A lookup row is found by its identity, read from the keyword row before that goes (the
  // calendar's table is keyed by row); by its row alone only when the keyword row is gone.
  const std::string rowsTable(rowsTableOf(table));
  const bool keyed = table != "CalendarEntryKeywords";
  const std::string idColumn = table == "ChunkKeywords" ? "metadata_id" : "id";
  auto lookup =
      prepare(guard, keyed ? "DELETE FROM " + rowsTable + " WHERE account = (SELECT account FROM " +
                                 std::string(table) + " WHERE rowid = ?1) AND " + idColumn +
                                 " = (SELECT " + idColumn + " FROM " + std::string(table) +
                                 " WHERE rowid = ?1) AND row = ?1"
                           : "DELETE FROM " + rowsTable + " WHERE row = ?");
  auto stray = prepare(guard, "DELETE FROM " + rowsTable + " WHERE row = ?");
  // Prepared even with nothing to remove: a missing table fails as a statement on it would.
  if (!row || !lookup || !stray ||
      (documents && (!text || !posting || !unused || !stamp || !tied)) || (metadata && !stamped))
    return false;
  std::vector<int64_t> restamped;
  // The words of the removed rows that no remaining row holds leave the vocabulary with
  // them, so that nothing of a removed document stays behind in clear. Each is looked for
  // once, after every row is gone: a delete costs in proportion to its own words, and
  // indexing a new document (which removes nothing) costs nothing more.
  std::unordered_set<std::string> candidates;
  for (const int64_t r : rows) {
    if (documents) {
      text->reset();
      if (!text->bind(SqlValues{r})) return false;
      std::vector<std::string> tokens{" "};
      if (text->step() == Statement::Step::Row) tokens = keyword_store::lookupTokens(text->text(0));
      // No read of the table stays open while its rows are deleted.
      text->reset();
      if (tokens.front() != " ") tokens.emplace_back(" ");
      for (const auto& token : tokens) {
        posting->reset();
        if (!posting->bind(SqlValues{token, r}) || !posting->run()) return false;
        if (token != " " && !std::binary_search(kept.begin(), kept.end(), token))
          candidates.insert(token);
      }
      stamp->reset();
      if (!stamp->bind(SqlValues{r}) || !stamp->run()) return false;
      tied->reset();
      if (!tied->bind(SqlValues{r}) || !tied->run()) return false;
    }
    if (metadata) {
      stamped->reset();
      if (!stamped->bind(SqlValues{r})) return false;
      Statement::Step step;
      while ((step = stamped->step()) == Statement::Step::Row)
        restamped.push_back(stamped->int64(0));
      stamped->reset();
      if (step != Statement::Step::Done) return false;
    }
    row->reset();
    lookup->reset();
    if (!lookup->bind(SqlValues{r}) || !lookup->run()) return false;
    if (keyed && sqlite3_changes(client_) == 0) {
      // No keyword row to name it, or a lookup row of another identity: read them all.
      stray->reset();
      if (!stray->bind(SqlValues{r}) || !stray->run()) return false;
    }
    if (!row->bind(SqlValues{r}) || !row->run()) return false;
  }
  if (!restamped.empty() && !stampKeywordRows(guard, restamped)) return false;
  std::vector<std::string> sorted(candidates.begin(), candidates.end());
  std::sort(sorted.begin(), sorted.end());
  for (const auto& token : sorted) {
    const auto held = tokenHeld(guard, token);
    if (!held) return false;
    if (*held) continue;
    unused->reset();
    if (!unused->bind(SqlValues{token}) || !unused->run()) return false;
    droppedTokens_.push_back(token);
    unstoredTokens_.insert(token);
  }
  return true;
}

std::optional<int64_t> SqlStore::insertKeywordRow(const Guard& guard, std::string_view table,
                                                  std::string_view insert, const SqlValues& values,
                                                  Stamping stamping) {
  // A row written before the upgrade of an earlier schema would miss its lookup rows.
  if (earlierSchema_.load()) return std::nullopt;
  if (!run(guard, insert, values)) return std::nullopt;
  // The lock is held, so no other statement on the connection came in between.
  const int64_t row = sqlite3_last_insert_rowid(client_);
  // The identity columns lead every insert's values.
  SqlValues lookup{row, values[0], values[1]};
  std::string sql;
  if (table == "DocumentKeywords" || table == "CalendarEntryKeywords") {
    lookup.push_back(values[2]);
    sql = "INSERT INTO " + std::string(rowsTableOf(table)) +
          "(row, id, account, source) VALUES (?, ?, ?, ?)";
  } else if (table == "ChunkKeywords") {
    // (id, metadata_id, account): the piece's document and account identify it.
    lookup = {row, values[1], values[2]};
    sql = "INSERT INTO ChunkKeywordRows(row, metadata_id, account) VALUES (?, ?, ?)";
  } else {
    sql = "INSERT INTO DocumentMetadataRows(row, id, account) VALUES (?, ?, ?)";
  }
  if (!run(guard, sql, lookup)) return std::nullopt;
  if (table == "DocumentKeywords" && stamping == Stamping::now && !stampKeywordRows(guard, {row}))
    return std::nullopt;
  if (table == "DocumentMetadata" && stamping != Stamping::never) {
    const auto rows =
        integers(guard, "SELECT row FROM DocumentKeywordRows WHERE account = ? AND id = ?",
                 {values[1], values[0]});
    if (!rows || !stampKeywordRows(guard, *rows)) return std::nullopt;
  }
  return row;
}

bool SqlStore::stampKeywordRows(const Guard& guard, const std::vector<int64_t>& rows) {
  auto stmt =
      prepare(guard, "INSERT OR REPLACE INTO DocumentKeywordTimes(row, newest) SELECT dk.id, " +
                         keyword_store::newestOfDocument("dk.c1", "dk.c0") +
                         " FROM DocumentKeywords_content dk WHERE dk.id = ? AND NOT EXISTS "
                         "(SELECT 1 FROM DocumentKeywordPieces p WHERE p.row = dk.id)");
  if (!stmt) return false;
  for (const int64_t r : rows) {
    stmt->reset();
    if (!stmt->bind(SqlValues{r}) || !stmt->run()) return false;
  }
  return true;
}

bool SqlStore::fillKeywordTimes(const Guard& guard) {
  return run(guard, "DELETE FROM DocumentKeywordTimes", {}) &&
         run(guard, keyword_store::keywordTimesFill(), {});
}

bool SqlStore::loadVocabulary(const Guard& guard) {
  std::unique_lock words(vocabularyMutex_);
  vocabulary_.clear();
  auto stmt = prepare(guard, "SELECT token FROM KeywordVocabulary");
  if (!stmt) return false;
  Statement::Step step;
  while ((step = stmt->step()) == Statement::Step::Row) vocabulary_.add(stmt->text(0));
  return step == Statement::Step::Done;
}

}  // namespace quillfern
