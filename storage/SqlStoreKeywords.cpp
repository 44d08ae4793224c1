// SqlStore: the keyword tables (written and deleted here) and the match queries over
// them. The tables are plain row storage: keywords are matched with the levenshtein
// function; FTS5 MATCH serves only the creator and type filters. The lookup tables beside
// them (see SqlStore::lookupSchema) narrow each query and delete to the rows that matter,
// and every match count is still taken from the rows themselves by the same expression.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "platform/StringHash.h"
#include "platform/UnicodeText.h"
#include "storage/FuzzyMatch.h"
#include "storage/KeywordIndexerDates.h"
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

// "<column> IN (1, 2, ...)": rowids are integers the store read itself, written in decimal.
std::string rowidList(std::string_view column, const std::vector<int64_t>& rows) {
  std::string s = std::string(column) + " IN (";
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i != 0) s += ", ";
    s += std::to_string(rows[i]);
  }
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

// The newest time stamp of the document of the identity in the columns `account` and `id`:
// the greatest among the metadata rows of that identity, NULL when it has none.
std::string newestOfDocument(std::string_view account, std::string_view id) {
  return "(SELECT max(m.c4) FROM DocumentMetadataRows r JOIN DocumentMetadata_content m ON m.id "
         "= r.row WHERE r.account = " +
         std::string(account) + " AND r.id = " + std::string(id) + ")";
}

// The document keyword rows of the document of metadata row ?1.
constexpr std::string_view kRowsOfMetadataDocument =
    "SELECT row FROM DocumentKeywordRows WHERE account = (SELECT c1 FROM DocumentMetadata_content "
    "WHERE id = ?1) AND id = (SELECT c0 FROM DocumentMetadata_content WHERE id = ?1)";

// The keyword tables' rows are read by rowid from the content tables FTS5 keeps beside its
// index ("<table>_content": the rowid as id, then the columns in order as c0, c1, ...):
// there a row costs one b-tree seek, where a rowid constraint on the full-text table itself
// opens a cursor of its own for every row.

// The rows of DocumentKeywords named by `rowidCondition` (on the content table's id), with
// the table's own column names, as the source of a grouped document query.
std::string documentRowsWhere(std::string_view rowidCondition) {
  return "(SELECT c0 AS id, c1 AS account, c3 AS table_id, c4 AS keywords FROM "
         "DocumentKeywords_content WHERE " +
         std::string(rowidCondition) + ") dk";
}

// The edits that the words a hit matches need, summed: 0 when each is there as typed.
int64_t totalEdits(const std::string& keywords, WordList words) {
  int64_t edits = 0;
  for (const auto& w : words) {
    const int64_t most = matchThreshold(w);
    const int64_t d = levenshteinDistance(keywords, w, most);
    if (d <= most) edits += d;
  }
  return edits;
}

// Where the words a hit matches stand among its keywords, summed: each word at its first
// keyword within its tolerance. Keywords are stored best first, so a smaller sum means the
// words are more of what the document is about.
int64_t matchedPositions(const std::vector<std::string>& keywords, WordList words) {
  int64_t sum = 0;
  for (const auto& w : words) {
    const int64_t most = matchThreshold(w);
    for (size_t i = 0; i < keywords.size(); ++i) {
      if (keywords[i] == w || levenshteinDistance(keywords[i], w, most) <= most) {
        sum += static_cast<int64_t>(i);
        break;
      }
    }
  }
  return sum;
}

// The head of a grouped document query over the rows `dk`: identity, table, the greatest
// keyword text (whose row the table comes from), the number of rows, the newest time stamp
// of the document (DocumentMetadata; `newest` reads it), per word the sum of the rows'
// distances to it (within its tolerance, or one more), which for a group of one row is that
// row's distance, and last every row's text (rowTexts reads them), from which the words of a
// group of several rows are counted. Grouped by document, in no particular order. max() stays
// the only min or max aggregate, so that the table comes from the greatest text's row.
SqlExpression documentGroupColumns(WordList words, std::string_view newest) {
  SqlExpression e;
  e.text = "SELECT id, account, table_id, max(keywords), COUNT(*), " + std::string(newest);
  for (const auto& w : words) {
    e.text += ", SUM(levenshtein(keywords, ?, " + std::to_string(matchThreshold(w)) + "))";
    e.values.emplace_back(w);
  }
  // Each text behind its length in bytes: a keyword may hold any character.
  e.text += ", group_concat(length(CAST(keywords AS BLOB)) || ':' || keywords, '')";
  return e;
}

// The texts of the column documentGroupColumns ends with.
std::vector<std::string_view> rowTexts(std::string_view column) {
  std::vector<std::string_view> texts;
  while (!column.empty()) {
    const auto colon = column.find(':');
    if (colon == std::string_view::npos) break;
    std::size_t length = 0;
    for (const char c : column.substr(0, colon))
      length = length * 10 + static_cast<std::size_t>(c - '0');
    column.remove_prefix(colon + 1);
    length = std::min(length, column.size());
    texts.push_back(column.substr(0, length));
    column.remove_prefix(length);
  }
  return texts;
}
constexpr std::string_view kByDocument = " GROUP BY id, account";

// A document found by a search, before it is ranked.
struct DocumentHit {
  KeywordResult result;
  std::string keywordText;
  int64_t newest = std::numeric_limits<int64_t>::min();
  int64_t edits = -1;      // known for a single row; for the others computed for ties only
  int64_t positions = -1;  // matchedPositions: from the scan when read there, else for ties only
};

// Reads the rows of a grouped document query (documentGroupColumns) into hits: a hit's
// count is the number of words within their tolerance of its keywords. A group of several
// rows would count a word once per row; it is counted once when one of its rows holds it
// (a document that grows page by page keeps each page's words in a row of its own).
void readGroupedHits(Statement& stmt, WordList words, std::vector<DocumentHit>& hits) {
  const int textsColumn = static_cast<int>(6 + words.size());
  while (stmt.step() == Statement::Step::Row) {
    DocumentHit hit;
    hit.result.id = stmt.text(0);
    hit.result.account = stmt.text(1);
    hit.result.table_id = stmt.int32(2);
    hit.keywordText = stmt.text(3);
    if (!stmt.isNull(5)) hit.newest = stmt.int64(5);
    int64_t count = 0;
    if (stmt.int32(4) >= 2) {
      const std::string column = stmt.text(textsColumn);
      const auto texts = rowTexts(column);
      for (const auto& w : words) {
        count += std::any_of(texts.begin(), texts.end(), [&](std::string_view text) {
          return minimumTokenDistance(text, w) <= matchThreshold(w);
        });
      }
    } else {
      hit.edits = 0;
      for (size_t i = 0; i < words.size(); ++i) {
        const int column = static_cast<int>(6 + i);
        if (stmt.isNull(column)) continue;
        const int64_t d = stmt.int64(column);
        if (d > matchThreshold(words[i])) continue;
        ++count;
        hit.edits += d;
      }
    }
    if (hit.result.id.empty() || hit.result.account.empty() || count == 0) continue;
    hit.result.matches = count;
    hit.result.matchQuality = static_cast<float>(count) / static_cast<float>(words.size());
    hits.push_back(std::move(hit));
  }
}

// More matches first. Hits of equal count are ordered by fewer edits (a word found as typed
// before one found only nearly), then by the newer document, then by the documents
// themselves: the one whose matched words stand higher among its keywords, then the one of
// which they are a larger share, then their keyword texts. Identity decides only between
// documents of the same keywords, so that the order is the same on every machine; it is no
// signal (a local file's is its device and inode).
void rankDocumentHits(std::vector<DocumentHit>& hits, WordList words,
                      std::vector<KeywordResult>& results) {
  // Sorted by place: a hit is too large to move at every step of a sort.
  std::vector<DocumentHit*> order;
  order.reserve(hits.size());
  for (auto& hit : hits) order.push_back(&hit);
  std::stable_sort(order.begin(), order.end(), [](const DocumentHit* a, const DocumentHit* b) {
    return a->result.matches > b->result.matches;
  });
  for (auto run = order.begin(); run != order.end();) {
    auto end = std::find_if(run, order.end(), [&](const DocumentHit* h) {
      return h->result.matches != (*run)->result.matches;
    });
    if (end - run > 1) {
      for (auto it = run; it != end; ++it) {
        if ((*it)->edits < 0) (*it)->edits = totalEdits((*it)->keywordText, words);
      }
      // The documents' own keys are looked at only where edits and time leave hits equal.
      const auto sameEditsAndTime = [](const DocumentHit* a, const DocumentHit* b) {
        return a->edits == b->edits && a->newest == b->newest;
      };
      std::sort(run, end, [](const DocumentHit* a, const DocumentHit* b) {
        if (a->edits != b->edits) return a->edits < b->edits;
        return a->newest > b->newest;
      });
      for (auto tie = run; tie != end;) {
        const auto tieEnd = std::find_if(
            tie, end, [&](const DocumentHit* h) { return !sameEditsAndTime(h, *tie); });
        for (auto it = tie; tieEnd - tie > 1 && it != tieEnd; ++it) {
          (*it)->result.keywords = splitKeywords((*it)->keywordText);
          if ((*it)->positions < 0)
            (*it)->positions = matchedPositions((*it)->result.keywords, words);
        }
        tie = tieEnd;
      }
      std::sort(run, end, [](const DocumentHit* a, const DocumentHit* b) {
        if (a->edits != b->edits) return a->edits < b->edits;
        if (a->newest != b->newest) return a->newest > b->newest;
        if (a->positions != b->positions) return a->positions < b->positions;
        // The larger share of matched words, compared as cross products (every keyword
        // list holds at least one token).
        const auto aShare = a->result.matches * static_cast<int64_t>(b->result.keywords.size());
        const auto bShare = b->result.matches * static_cast<int64_t>(a->result.keywords.size());
        if (aShare != bShare) return aShare > bShare;
        // Then their keywords as text: no signal, but the documents' own, which a copy of
        // them keeps where it gets new identities.
        if (a->keywordText != b->keywordText) return a->keywordText < b->keywordText;
        if (a->result.id != b->result.id) return a->result.id < b->result.id;
        return a->result.account < b->result.account;
      });
    }
    run = end;
  }
  results.reserve(results.size() + hits.size());
  for (auto* hit : order) {
    // A text always has a token, so an empty list is one not split yet.
    if (hit->result.keywords.empty()) hit->result.keywords = splitKeywords(hit->keywordText);
    results.push_back(std::move(hit->result));
  }
}

// The candidate rows of a document query, one by one: rowid, identity, table, keywords and
// the newest time stamp of the row's document, from the content tables; the stamp as kept
// in DocumentKeywordTimes, or read from the metadata for a row not kept there.
std::string candidateRowsWhere(std::string_view condition) {
  return "SELECT dk.id, dk.c0, dk.c1, dk.c3, dk.c4, CASE WHEN t.row IS NULL THEN " +
         newestOfDocument("dk.c1", "dk.c0") +
         " ELSE t.newest END FROM DocumentKeywords_content dk LEFT JOIN DocumentKeywordTimes t ON "
         "t.row = dk.id WHERE " +
         std::string(condition);
}

// Per word, its distance to each vocabulary token within its tolerance (max + 1 for the
// other words). A row whose tokens are its space runs is within a word's tolerance only
// through such a token, since the vocabulary holds every token a row holds; its distance
// is then the smallest of its tokens', as levenshtein computes it over the whole text.
class NearTokens {
 public:
  NearTokens(const std::vector<std::vector<std::string>>& matches, WordList words) {
    for (const auto& w : words) beyond_.push_back(matchThreshold(w) + 1);
    for (size_t i = 0; i < words.size(); ++i) {
      for (const auto& token : matches[i]) {
        auto [it, added] = distances_.try_emplace(token, beyond_);
        it->second[i] = levenshteinDistance(token, words[i], beyond_[i] - 1);
      }
    }
  }
  // Each word's distance to `text` where within its tolerance, else its tolerance plus one,
  // and the sum over the words within it of the place of the first token within it (what
  // matchedPositions gives); false when the text's tokens are not its space runs
  // (levenshtein reads those itself).
  bool distances(std::string_view text, std::vector<int64_t>& out, int64_t& positions) const {
    out = beyond_;
    positions = 0;
    // Only a space beside a byte of other than ASCII can be joined to a mark: the text is
    // checked whole at the first such space.
    bool checked = false;
    size_t start = 0;
    for (int64_t place = 0;; ++place) {
      const size_t space = text.find(' ', start);
      if (!checked && space != std::string_view::npos &&
          ((space > 0 && static_cast<unsigned char>(text[space - 1]) >= 0x80) ||
           (space + 1 < text.size() && static_cast<unsigned char>(text[space + 1]) >= 0x80))) {
        if (!tokensAreSpaceRuns(text)) return false;
        checked = true;
      }
      const auto token =
          text.substr(start, space == std::string_view::npos ? space : space - start);
      if (const auto it = distances_.find(token); it != distances_.end()) {
        for (size_t i = 0; i < out.size(); ++i) {
          const int64_t d = it->second[i];
          // Only the first token within the tolerance counts its place.
          if (d < beyond_[i] && out[i] == beyond_[i]) positions += place;
          out[i] = std::min(out[i], d);
        }
      }
      if (space == std::string_view::npos) return true;
      start = space + 1;
    }
  }

 private:
  std::vector<int64_t> beyond_;
  std::unordered_map<std::string, std::vector<int64_t>, platform::StringHash, std::equal_to<>>
      distances_;
};

// The documents among the candidate rows (a statement of candidateRowsWhere) that match the
// words, not yet ranked. A document of one row (every document this build writes) is counted
// from the row as read, through `near` when given; the rows of documents of several rows (left
// by earlier builds) are grouped by SQL through `prepare`, as a grouped query over every row
// would group them. Nothing when that grouped statement fails.
std::vector<DocumentHit> unrankedDocumentHits(
    const std::function<std::optional<Statement>(std::string_view)>& prepare, Statement& rowsStmt,
    WordList words, std::size_t expectedRows, const NearTokens* near) {
  std::vector<DocumentHit> hits;
  hits.reserve(expectedRows);
  std::vector<int64_t> rowids;
  rowids.reserve(expectedRows);
  std::vector<bool> withKeywords;
  while (rowsStmt.step() == Statement::Step::Row) {
    auto& hit = hits.emplace_back();
    rowids.push_back(rowsStmt.int64(0));
    hit.result.id = rowsStmt.text(1);
    hit.result.account = rowsStmt.text(2);
    hit.result.table_id = rowsStmt.int32(3);
    withKeywords.push_back(!rowsStmt.isNull(4));
    hit.keywordText = rowsStmt.text(4);
    if (!rowsStmt.isNull(5)) hit.newest = rowsStmt.int64(5);
  }
  // The rows of documents of several rows: neighbours once sorted by identity.
  std::vector<uint32_t> order(hits.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto identity = [&](uint32_t i) {
    return std::pair<std::string_view, std::string_view>(hits[i].result.id, hits[i].result.account);
  };
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return identity(a) < identity(b); });
  std::vector<bool> several(hits.size(), false);
  for (size_t k = 1; k < order.size(); ++k) {
    if (identity(order[k - 1]) == identity(order[k]))
      several[order[k - 1]] = several[order[k]] = true;
  }
  std::vector<int64_t> grouped;
  std::vector<int64_t> limits;
  for (const auto& w : words) limits.push_back(matchThreshold(w));
  std::vector<int64_t> distances;
  // The hits kept move to the front.
  std::size_t kept = 0;
  for (size_t r = 0; r < hits.size(); ++r) {
    if (several[r]) {
      grouped.push_back(rowids[r]);
      continue;
    }
    auto& hit = hits[r];
    if (hit.result.id.empty() || hit.result.account.empty() || !withKeywords[r]) continue;
    if (near == nullptr || !near->distances(hit.keywordText, distances, hit.positions)) {
      hit.positions = -1;
      distances.clear();
      for (size_t i = 0; i < words.size(); ++i)
        distances.push_back(levenshteinDistance(hit.keywordText, words[i], limits[i]));
    }
    int64_t count = 0;
    hit.edits = 0;
    for (size_t i = 0; i < words.size(); ++i) {
      if (distances[i] > limits[i]) continue;
      ++count;
      hit.edits += distances[i];
    }
    if (count == 0) continue;
    hit.result.matches = count;
    hit.result.matchQuality = static_cast<float>(count) / static_cast<float>(words.size());
    if (kept != r) hits[kept] = std::move(hit);
    ++kept;
  }
  hits.resize(kept);
  if (!grouped.empty()) {
    const auto columns = documentGroupColumns(words, newestOfDocument("dk.account", "dk.id"));
    auto stmt = prepare(columns.text + " FROM " + documentRowsWhere(rowidList("id", grouped)) +
                        std::string(kByDocument));
    if (!stmt || !stmt->bind(columns.values)) return {};
    readGroupedHits(*stmt, words, hits);
  }
  return hits;
}

// The same, ranked and appended to the results.
void readDocumentHits(const std::function<std::optional<Statement>(std::string_view)>& prepare,
                      Statement& rowsStmt, WordList words, std::vector<KeywordResult>& results,
                      std::size_t expectedRows = 0, const NearTokens* near = nullptr) {
  auto hits = unrankedDocumentHits(prepare, rowsStmt, words, expectedRows, near);
  rankDocumentHits(hits, words, results);
}

template <class Fn>
void forEachBatch(size_t n, size_t batchSize, Fn fn) {
  if (batchSize == 0) return;
  for (size_t start = 0; start < n; start += batchSize) fn(start, std::min(batchSize, n - start));
}

}  // namespace

// ---- Lookup tables

namespace {

// The lookup table of a keyword table.
std::string_view rowsTableOf(std::string_view table) {
  if (table == "DocumentKeywords") return "DocumentKeywordRows";
  if (table == "ChunkKeywords") return "ChunkKeywordRows";
  if (table == "DocumentMetadata") return "DocumentMetadataRows";
  return "CalendarEntryKeywordRows";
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

// The same test in SQL, for the migration that drops the postings the index answers for.
constexpr std::string_view kFoundByFullTextIndexSql = "token GLOB '*[0-9A-Za-z]*'";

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

}  // namespace

namespace {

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

}  // namespace

std::optional<std::vector<int64_t>> SqlStore::integers(const Guard& guard, std::string_view sql,
                                                       const SqlValues& values) const {
  return integersOf(prepare(guard, sql), values);
}

std::optional<std::vector<int64_t>> SqlStore::rowsOfPairs(const Guard& guard, std::string_view sql,
                                                          WordList first, WordList second) const {
  return rowsOfPairsOf(prepare(guard, sql), first, second);
}

bool SqlStore::addTokens(const Guard& guard, int64_t row, std::string_view keywordText) {
  auto posting =
      prepare(guard, "INSERT OR IGNORE INTO DocumentKeywordTokens(token, row) VALUES (?, ?)");
  auto word = prepare(guard, "INSERT OR IGNORE INTO KeywordVocabulary(token) VALUES (?)");
  if (!posting || !word) return false;
  for (const auto& token : lookupTokens(keywordText)) {
    if (token == " " || !foundByFullTextIndex(token)) {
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
  if (!foundByFullTextIndex(token)) return false;
  // The phrase finds every row holding the token and a few more; the first that holds it
  // as one of its space-separated tokens ends the read.
  auto rows =
      prepare(guard, "SELECT keywords FROM DocumentKeywords WHERE DocumentKeywords MATCH ?");
  if (!rows || !rows->bind(SqlValues{keywordPhraseQuery(std::span(&token, 1))}))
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
      (documents && (!text || !posting || !unused || !stamp || !tied)) ||
      (metadata && !stamped))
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
      if (text->step() == Statement::Step::Row) tokens = lookupTokens(text->text(0));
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
                         newestOfDocument("dk.c1", "dk.c0") +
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
         run(guard,
             "INSERT INTO DocumentKeywordTimes(row, newest) SELECT dk.id, " +
                 newestOfDocument("dk.c1", "dk.c0") +
                 " FROM DocumentKeywords_content dk WHERE NOT EXISTS (SELECT 1 FROM "
                 "DocumentKeywordPieces p WHERE p.row = dk.id)",
             {});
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

bool SqlStore::dropUnusedVocabulary(const Guard& guard) {
  // The vocabulary in memory is loaded after this, at the open. Files before schema 3 list
  // every token under DocumentKeywordTokens, so the vocabulary is read against it before
  // the postings the index answers for go.
  return inSavepoint(guard, [&] {
    return run(guard,
               "DELETE FROM KeywordVocabulary WHERE NOT EXISTS (SELECT 1 FROM "
               "DocumentKeywordTokens t WHERE t.token = KeywordVocabulary.token)",
               {}) &&
           dropIndexedPostings(guard) &&
           run(guard, "PRAGMA user_version = " + std::to_string(kDatesLoweredVersion), {});
  });
}

namespace {

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text with its trailing date keywords (day, full and abbreviated month name, year) in
// lower case; absent when it ends otherwise or they are lower case already.
std::optional<std::string> withLowerDateKeywords(
    const std::string& text, const std::vector<std::pair<std::string, std::string>>& months) {
  auto tokens = splitKeywords(text);
  const std::size_t n = tokens.size();
  if (n < 4 || !allDigits(tokens[n - 4]) || !allDigits(tokens[n - 1])) return std::nullopt;
  const std::pair<std::string, std::string> named{tokens[n - 3], tokens[n - 2]};
  if (std::find(months.begin(), months.end(), named) == months.end()) return std::nullopt;
  std::string full = platform::toLowerText(named.first);
  std::string abbreviated = platform::toLowerText(named.second);
  if (full == named.first && abbreviated == named.second) return std::nullopt;
  tokens[n - 3] = std::move(full);
  tokens[n - 2] = std::move(abbreviated);
  return joinKeywords(tokens);
}

}  // namespace

std::optional<bool> SqlStore::lowerDateKeywords(const Guard& guard) {
  // Earlier builds appended them as the locale writes the month names; only that tail of a
  // row is touched, named by the months of the user's locale, so no other keyword changes.
  const auto months = monthNamePairs();
  bool changed = false;
  for (const std::string_view table : {"DocumentKeywords", "ChunkKeywords"}) {
    const std::string name(table);
    constexpr int64_t kSlice = 10000;
    auto read =
        prepare(guard, "SELECT rowid, keywords FROM " + name +
                           " WHERE rowid > ? ORDER BY rowid LIMIT " + std::to_string(kSlice));
    auto write = prepare(guard, "UPDATE " + name + " SET keywords = ? WHERE rowid = ?");
    if (!read || !write) return std::nullopt;
    // In slices, so that no read stays open while its rows change and memory stays bounded.
    int64_t after = std::numeric_limits<int64_t>::min();
    for (bool more = true; more;) {
      std::vector<std::pair<int64_t, std::string>> lowered;
      read->reset();
      if (!read->bind(SqlValues{after})) return std::nullopt;
      Statement::Step step;
      int64_t seen = 0;
      while ((step = read->step()) == Statement::Step::Row) {
        ++seen;
        after = read->int64(0);
        if (read->isNull(1)) continue;
        if (auto text = withLowerDateKeywords(read->text(1), months))
          lowered.emplace_back(after, std::move(*text));
      }
      read->reset();
      if (step != Statement::Step::Done) return std::nullopt;
      more = seen == kSlice;
      for (const auto& [row, text] : lowered) {
        write->reset();
        if (!write->bind(SqlValues{text, row}) || !write->run()) return std::nullopt;
      }
      changed = changed || !lowered.empty();
    }
  }
  return changed;
}

bool SqlStore::dropIndexedPostings(const Guard& guard) {
  // Only single-row documents: the rows of a document of several rows stay listed under
  // every token of all of them, so that a search reads the document whole.
  return run(guard,
             "DELETE FROM DocumentKeywordTokens WHERE " + std::string(kFoundByFullTextIndexSql) +
                 " AND row IN (SELECT min(row) FROM DocumentKeywordRows GROUP BY account, id "
                 "HAVING count(*) = 1)",
             {});
}

bool SqlStore::rebuildKeywordLookup() {
  auto guard = lock();
  // A file of an earlier schema has its date keywords lowered first: the lookup tables are
  // built from what the rows become.
  const bool built = inSavepoint(guard, [&] {
    return (!earlierSchema_.load() || lowerDateKeywords(guard).has_value()) &&
           rebuildKeywordLookup(guard);
  });
  if (!built || !loadVocabulary(guard)) return false;
  earlierSchema_ = false;
  return true;
}

bool SqlStore::upgradeEarlierSchema(const Guard& guard, int64_t version,
                                    const std::function<void(std::string_view)>& beforeCommit) {
  return inSavepoint(guard, [&] {
    const auto lowered = lowerDateKeywords(guard);
    if (!lowered) return false;
    bool upgraded = false;
    if (version == 0 || *lowered) {
      upgraded = rebuildKeywordLookup(guard);
    } else if (version < 3) {
      upgraded = dropUnusedVocabulary(guard);
    } else {
      upgraded = run(guard, "PRAGMA user_version = " + std::to_string(kDatesLoweredVersion), {});
    }
    if (!upgraded) return false;
    if (beforeCommit) beforeCommit(kEarlierSchemaStep);
    return true;
  });
}

bool SqlStore::finishEarlierSchema(const Guard& guard,
                                   const std::function<void(std::string_view)>& beforeCommit) {
  if (!earlierSchema_.load()) return true;
  const auto version = integers(guard, "PRAGMA user_version", {});
  if (!version || version->size() != 1) return false;
  // Upgraded already (by a lookup rebuild, or by a try whose vocabulary read failed).
  if (version->front() < kDatesLoweredVersion &&
      !upgradeEarlierSchema(guard, version->front(), beforeCommit))
    return false;
  // The searches of every row go on until the vocabulary the lookups need is in memory.
  if (!loadVocabulary(guard)) return false;
  earlierSchema_ = false;
  return true;
}

namespace {

// The identity lookup tables and how each is filled from its keyword table. A keyed one
// cannot hold a row without an identity, which no lookup by identity could find anyway.
struct IdentityLookup {
  std::string_view table;
  bool keyed;
  std::string_view fill;
};
constexpr IdentityLookup kIdentityLookups[] = {
    {"DocumentKeywordRows", true,
     "INSERT INTO DocumentKeywordRows(row, id, account, source) SELECT rowid, id, account, "
     "source FROM DocumentKeywords WHERE id IS NOT NULL AND account IS NOT NULL"},
    {"ChunkKeywordRows", true,
     "INSERT INTO ChunkKeywordRows(row, metadata_id, account) SELECT rowid, metadata_id, "
     "account FROM ChunkKeywords WHERE metadata_id IS NOT NULL AND account IS NOT NULL"},
    {"DocumentMetadataRows", true,
     "INSERT INTO DocumentMetadataRows(row, id, account) SELECT rowid, id, account FROM "
     "DocumentMetadata WHERE id IS NOT NULL AND account IS NOT NULL"},
    {"CalendarEntryKeywordRows", false,
     "INSERT INTO CalendarEntryKeywordRows(row, id, account, source) SELECT rowid, id, account, "
     "source FROM CalendarEntryKeywords"},
};

// The statement SQLite keeps for a table, index or view of the file; none when absent.
std::optional<std::string> storedStatement(sqlite3* db, std::string_view name) {
  auto stmt = Statement::prepare(db, "SELECT sql FROM sqlite_master WHERE name = ?");
  if (!stmt || !stmt->bind(SqlValues{std::string(name)})) return std::nullopt;
  if (stmt->step() != Statement::Step::Row) return std::nullopt;
  return stmt->text(0);
}

// What SQLite keeps of one of the schema's statements: the same without IF NOT EXISTS.
std::string storedForm(std::string_view create) {
  std::string out(create);
  if (const auto at = out.find("IF NOT EXISTS "); at != std::string::npos) out.erase(at, 14);
  return out;
}

}  // namespace

namespace {

constexpr std::string_view kKeywordTimes = "DocumentKeywordTimes";
constexpr std::string_view kPiecesByItemName = "indexing_item";
// Earlier builds kept the document rows by source too, which cost every indexed document a
// page more of writing.
constexpr std::string_view kRowsBySourceName = "document_keyword_rows_source";

constexpr std::string_view kRebuiltKeywordTables[] = {"DocumentKeywords", "DocumentMetadata",
                                                      "ChunkKeywords"};

// This build's statement of a keyword table.
std::optional<std::string_view> keywordTableCreate(std::string_view name) {
  const std::string virtualTable = "CREATE VIRTUAL TABLE IF NOT EXISTS " + std::string(name) + " ";
  const std::string plainTable = "CREATE TABLE IF NOT EXISTS " + std::string(name) + "(";
  for (const auto sql : SqlStore::schema()) {
    if (sql.starts_with(virtualTable) || sql.starts_with(plainTable)) return sql;
  }
  return std::nullopt;
}

// This build's statements of an identity lookup table: the table's, then its indexes'.
std::vector<std::string_view> identityLookupCreates(std::string_view table) {
  std::vector<std::string_view> creates;
  const std::string named = " " + std::string(table) + "(";
  for (const auto sql : SqlStore::lookupSchema()) {
    if (sql.find(named) != std::string_view::npos) creates.push_back(sql);
  }
  return creates;
}

}  // namespace

std::vector<std::string> SqlStore::tablesOfEarlierLayout() {
  auto guard = lock();
  return tablesOfEarlierLayout(guard);
}

std::vector<std::string> SqlStore::tablesOfEarlierLayout(const Guard&) {
  std::vector<std::string> tables;
  if (client_ == nullptr) return tables;
  if (earlierSchema_.load()) tables.emplace_back(kEarlierSchemaStep);
  const auto differs = [&](std::string_view name, std::string_view create) {
    const auto found = storedStatement(client_, name);
    return found && *found != storedForm(create);
  };
  for (const auto name : kRebuiltKeywordTables) {
    if (const auto create = keywordTableCreate(name); create && differs(name, *create))
      tables.emplace_back(name);
  }
  for (const auto& lookup : kIdentityLookups) {
    if (!lookup.keyed) continue;
    const auto creates = identityLookupCreates(lookup.table);
    if (!creates.empty() && differs(lookup.table, creates.front()))
      tables.emplace_back(lookup.table);
  }
  // Made again, the document rows' table goes with its index.
  if (storedStatement(client_, kRowsBySourceName) &&
      std::find(tables.begin(), tables.end(), "DocumentKeywordRows") == tables.end())
    tables.emplace_back(kRowsBySourceName);
  if (!storedStatement(client_, kPiecesByItemName)) tables.emplace_back(kPiecesByItemName);
  // A file of the version before this one keeps no time stamps yet.
  if (auto version = Statement::prepare(client_, "PRAGMA user_version");
      version && version->step() == Statement::Step::Row &&
      version->int64(0) == kDatesLoweredVersion)
    tables.emplace_back(kKeywordTimes);
  return tables;
}

bool SqlStore::rebuildTablesOfEarlierLayout(
    const std::function<void(std::string_view)>& beforeEachCommit, std::stop_token stop) {
  for (auto tables = tablesOfEarlierLayout(); !tables.empty();) {
    if (stop.stop_requested()) return false;
    const std::string table = tables.front();
    {
      // The lock for one table at a time, so that a writer waits for one table at most.
      auto guard = lock();
      if (!rebuildTableOfEarlierLayout(guard, table, beforeEachCommit)) return false;
    }
    // An upgraded schema may leave the time stamps still to be kept.
    if (table == kEarlierSchemaStep) {
      tables = tablesOfEarlierLayout();
    } else {
      tables.erase(tables.begin());
    }
  }
  return true;
}

bool SqlStore::rebuildTableOfEarlierLayout(
    const Guard& guard, std::string_view name,
    const std::function<void(std::string_view)>& beforeCommit) {
  const std::string table(name);
  const auto lookup = std::find_if(std::begin(kIdentityLookups), std::end(kIdentityLookups),
                                   [&](const IdentityLookup& l) { return l.table == name; });
  bool rebuilt = false;
  if (name == kEarlierSchemaStep) {
    rebuilt = finishEarlierSchema(guard, beforeCommit);
  } else if (name == kRowsBySourceName || name == kPiecesByItemName) {
    // An index dropped or made, in one statement.
    const std::string sql = name == kPiecesByItemName ? std::string(piecesByItemIndex())
                                                      : "DROP INDEX IF EXISTS " + table;
    rebuilt = inSavepoint(guard, [&] {
      if (!run(guard, sql, {})) return false;
      if (beforeCommit) beforeCommit(name);
      return true;
    });
  } else if (name == kKeywordTimes) {
    rebuilt = inSavepoint(guard, [&] {
      if (!fillKeywordTimes(guard) ||
          !run(guard, "PRAGMA user_version = " + std::to_string(kSchemaVersion), {}))
        return false;
      if (beforeCommit) beforeCommit(name);
      return true;
    });
  } else if (lookup != std::end(kIdentityLookups)) {
    // The lookup rows are read from the keyword table whole, so nothing of them is lost.
    const auto creates = identityLookupCreates(name);
    rebuilt = !creates.empty() && inSavepoint(guard, [&] {
      if (!run(guard, "DROP TABLE " + table, {})) return false;
      for (const auto sql : creates) {
        if (!run(guard, sql, {})) return false;
      }
      if (!run(guard, lookup->fill, {})) return false;
      if (beforeCommit) beforeCommit(name);
      return true;
    });
  } else {
    const auto create = keywordTableCreate(name);
    if (!create) return false;
    std::string columns;
    {
      auto stmt = prepare(guard, "SELECT name FROM pragma_table_info(?)");
      if (!stmt || !stmt->bind(SqlValues{table})) return false;
      Statement::Step step;
      while ((step = stmt->step()) == Statement::Step::Row)
        columns += (columns.empty() ? "\"" : ", \"") + stmt->text(0) + "\"";
      stmt->reset();
      if (step != Statement::Step::Done || columns.empty()) return false;
    }
    // Through a plain copy and back, so that the table is made by the very statement a new
    // file's is (a renamed table's statement would quote its name). The lookup tables name
    // rows by rowid, which the copy keeps.
    rebuilt = inSavepoint(guard, [&] {
      if (!run(guard,
               "CREATE TABLE quillfern_rebuild AS SELECT rowid AS quillfern_row, " + columns +
                   " FROM " + table,
               {}) ||
          !run(guard, "DROP TABLE " + table, {}) || !run(guard, *create, {}) ||
          !run(guard,
               "INSERT INTO " + table + "(rowid, " + columns + ") SELECT quillfern_row, " +
                   columns + " FROM quillfern_rebuild ORDER BY quillfern_row",
               {}) ||
          !run(guard, "DROP TABLE quillfern_rebuild", {}))
        return false;
      if (beforeCommit) beforeCommit(name);
      return true;
    });
  }
  // No kept statement may name the table that was dropped; a table made again has the
  // index's default settings.
  statements_.clear();
  if (name == "DocumentMetadata" || name == "DocumentKeywords") mergingChecked_ = false;
  return rebuilt;
}

bool SqlStore::rebuildKeywordLookup(const Guard& guard) {
  return inSavepoint(guard, [&] {
    for (const auto* table :
         {"DocumentKeywordRows", "DocumentKeywordTokens", "KeywordVocabulary", "ChunkKeywordRows",
          "DocumentMetadataRows", "CalendarEntryKeywordRows"}) {
      if (!run(guard, "DELETE FROM " + std::string(table), {})) return false;
    }
    for (const auto& lookup : kIdentityLookups) {
      if (!run(guard, lookup.fill, {})) return false;
    }
    if (!fillKeywordTimes(guard)) return false;

    // Tokens. A search must read every row of a document it reads (a document of several
    // rows is recounted from one of them), so such a document's rows are each found by the
    // tokens of all of them. Only files of earlier builds have such documents: a replace
    // leaves one row.
    std::vector<std::pair<std::string, int64_t>> postings;
    std::unordered_set<std::string> vocabulary;
    const auto flush = [&] {
      std::sort(postings.begin(), postings.end());
      auto stmt =
          prepare(guard, "INSERT OR IGNORE INTO DocumentKeywordTokens(token, row) VALUES (?, ?)");
      if (!stmt) return false;
      for (const auto& [token, row] : postings) {
        stmt->reset();
        if (!stmt->bind(SqlValues{token, row}) || !stmt->run()) return false;
      }
      postings.clear();
      return true;
    };
    auto stmt = prepare(guard,
                        "SELECT rowid, id, account, keywords FROM DocumentKeywords "
                        "ORDER BY id, account");
    if (!stmt) return false;
    std::string groupId, groupAccount;
    std::vector<int64_t> groupRows;
    std::vector<std::string> groupTokens;
    const auto endGroup = [&] {
      std::sort(groupTokens.begin(), groupTokens.end());
      groupTokens.erase(std::unique(groupTokens.begin(), groupTokens.end()), groupTokens.end());
      for (const auto& token : groupTokens) {
        if (token != " ") vocabulary.insert(token);
      }
      // A document of one row is found through the index for the tokens it finds.
      if (groupRows.size() == 1) {
        std::erase_if(groupTokens,
                      [](const std::string& t) { return t != " " && foundByFullTextIndex(t); });
      }
      for (const int64_t row : groupRows) {
        for (const auto& token : groupTokens) postings.emplace_back(token, row);
      }
      groupRows.clear();
      groupTokens.clear();
    };
    Statement::Step step;
    while ((step = stmt->step()) == Statement::Step::Row) {
      std::string id = stmt->text(1), account = stmt->text(2);
      if (groupRows.empty() || id != groupId || account != groupAccount) {
        endGroup();
        if (postings.size() > 1'000'000 && !flush()) return false;
        groupId = std::move(id);
        groupAccount = std::move(account);
      }
      groupRows.push_back(stmt->int64(0));
      auto tokens = lookupTokens(stmt->text(3));
      groupTokens.insert(groupTokens.end(), tokens.begin(), tokens.end());
    }
    if (step != Statement::Step::Done) return false;
    endGroup();
    if (!flush()) return false;

    auto word = prepare(guard, "INSERT OR IGNORE INTO KeywordVocabulary(token) VALUES (?)");
    if (!word) return false;
    for (const auto& token : vocabulary) {
      word->reset();
      if (!word->bind(SqlValues{token}) || !word->run()) return false;
    }
    return run(guard, "PRAGMA user_version = " + std::to_string(kSchemaVersion), {});
  });
}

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
  if (!old ||
      (!old->empty() && !removeKeywordRows(guard, "DocumentKeywords", *old, lookupTokens(text))))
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
           (gone.empty() || removeKeywordRows(guard, "DocumentKeywords", gone, {}, Stamping::never));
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
  auto tie = prepare(guard, "INSERT OR REPLACE INTO DocumentKeywordPieces(piece, row) VALUES (?, ?)");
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

// ---- Searches of a file of an earlier schema, before its upgrade (see kSchemaVersion)

namespace {

using MonthNames = std::vector<std::pair<std::string, std::string>>;
using Prepare = std::function<std::optional<Statement>(std::string_view)>;

// quillfern_lowered_dates(text): the text as lowerDateKeywords would store it; any other value
// as it is.
void loweredDatesFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc != 1) {
    sqlite3_result_null(context);
    return;
  }
  const auto* text =
      sqlite3_value_type(argv[0]) == SQLITE_NULL ? nullptr : sqlite3_value_text(argv[0]);
  const auto* months = static_cast<const MonthNames*>(sqlite3_user_data(context));
  std::optional<std::string> lowered;
  if (text != nullptr && months != nullptr) {
    lowered =
        withLowerDateKeywords(std::string(reinterpret_cast<const char*>(text),
                                          static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))),
                              *months);
  }
  if (!lowered) {
    sqlite3_result_value(context, argv[0]);
    return;
  }
  sqlite3_result_text64(context, lowered->data(), lowered->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The documents among every row of DocumentKeywords, narrowed by `where` on the table's own
// columns (none when empty), that match the words: grouped as readDocumentHits groups the rows
// of a document of several rows, which reads a document of one row alike. The rows' date
// keywords are read lowered, and each document's newest time comes from one grouped read of
// DocumentMetadata, since the lookup tables may be missing. Nothing when a statement fails.
std::vector<DocumentHit> everyDocumentHit(const Prepare& prepare, WordList words,
                                          const std::string& where, const SqlValues& whereValues) {
  std::vector<DocumentHit> hits;
  // The table comes from the row of the greatest keyword text, so max() is the only min or
  // max aggregate here; every row of a group has the same newest time. The metadata's
  // columns are renamed, so the head's names are those of `dk`.
  SqlExpression e = documentGroupColumns(words, "m.newest");
  e.text +=
      " FROM (SELECT id, account, table_id, quillfern_lowered_dates(keywords) AS keywords FROM "
      "DocumentKeywords" +
      (where.empty() ? std::string() : " WHERE " + where) +
      ") dk LEFT JOIN (SELECT id AS metadata_id, account AS metadata_account, max(timestamp) AS "
      "newest FROM DocumentMetadata GROUP BY id, account) m ON m.metadata_id = dk.id AND "
      "m.metadata_account = dk.account GROUP BY dk.id, dk.account";
  e.values.insert(e.values.end(), whereValues.begin(), whereValues.end());
  auto stmt = prepare(e.text);
  if (!stmt || !stmt->bind(e.values)) return hits;
  readGroupedHits(*stmt, words, hits);
  return hits;
}

}  // namespace

bool SqlStore::registerLoweredDates(sqlite3* db) {
  return db != nullptr &&
         sqlite3_create_function_v2(db, "quillfern_lowered_dates", 1,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC, &monthNames_,
                                    loweredDatesFunction, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// ---- Match queries

std::vector<std::vector<std::string>> SqlStore::vocabularyMatches(WordList words) const {
  std::vector<std::vector<std::string>> matches;
  std::shared_lock lock(vocabularyMutex_);
  for (const auto& w : words) matches.push_back(vocabulary_.matching(w, matchThreshold(w)));
  return matches;
}

namespace {

// The document keyword rows that can match the words, sorted: those holding a token within
// some word's tolerance (`matches`, the vocabulary's tokens per word), and the marked rows
// whose tokens are read otherwise. Every row of a document is found by the tokens of all its
// rows, so the groups read from them are whole. None when a statement fails.
std::optional<std::vector<int64_t>> candidateDocumentRows(
    const Prepare& prepare, const std::vector<std::vector<std::string>>& matches) {
  std::vector<int64_t> rows;
  auto stmt = prepare("SELECT row FROM DocumentKeywordTokens WHERE token = ?");
  if (!stmt) return std::nullopt;
  std::vector<std::string> tokens{" "};
  for (const auto& near : matches) tokens.insert(tokens.end(), near.begin(), near.end());
  std::sort(tokens.begin(), tokens.end());
  tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
  std::vector<std::string> indexed;
  for (const auto& token : tokens) {
    if (foundByFullTextIndex(token)) indexed.push_back(token);
    stmt->reset();
    if (!stmt->bind(SqlValues{token})) return std::nullopt;
    Statement::Step step;
    while ((step = stmt->step()) == Statement::Step::Row) rows.push_back(stmt->int64(0));
    if (step != Statement::Step::Done) return std::nullopt;
  }
  // Queries of a bounded number of phrases each.
  constexpr std::size_t kPhrasesPerQuery = 100;
  auto match = prepare("SELECT rowid FROM DocumentKeywords WHERE DocumentKeywords MATCH ?");
  if (!match) return std::nullopt;
  for (std::size_t start = 0; start < indexed.size(); start += kPhrasesPerQuery) {
    const auto batch =
        std::span(indexed).subspan(start, std::min(kPhrasesPerQuery, indexed.size() - start));
    match->reset();
    if (!match->bind(SqlValues{keywordPhraseQuery(batch)})) return std::nullopt;
    Statement::Step step;
    while ((step = match->step()) == Statement::Step::Row) rows.push_back(match->int64(0));
    if (step != Statement::Step::Done) return std::nullopt;
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

// The documents of those rows that match the words, not yet ranked; each row's distances are
// the ones levenshtein finds over its whole text. Nothing when a statement fails.
std::vector<DocumentHit> documentHitsOfRows(const Prepare& prepare, WordList words,
                                            const std::vector<std::vector<std::string>>& matches,
                                            const std::vector<int64_t>& rows) {
  if (rows.empty()) return {};
  auto stmt = prepare(candidateRowsWhere(rowidList("dk.id", rows)));
  if (!stmt) return {};
  const NearTokens near(matches, words);
  return unrankedDocumentHits(prepare, *stmt, words, rows.size(), &near);
}

// The conditions of the filters on DocumentMetadata, each with its value: those its full-text
// index answers (creator and type), and those on the time stamp, which only the rows can.
struct MetadataFilter {
  std::vector<std::string> matches;
  SqlValues matchValues;
  std::vector<std::string> times;
  SqlValues timeValues;
};

// The filters' conditions; none when they let nothing through (a sender without words).
std::optional<MetadataFilter> metadataFilter(const SearchFilters& filters) {
  MetadataFilter f;
  if (filters.sender) {
    const std::string query = senderQuery(*filters.sender);
    // A sender without words names nobody.
    if (query.empty()) return std::nullopt;
    f.matches.emplace_back("creator MATCH ?");
    f.matchValues.emplace_back(query);
  }
  if (filters.types && !filters.types->empty()) {
    std::string query;
    for (const auto type : *filters.types) {
      if (!query.empty()) query += " OR ";
      query += std::to_string(rawValue(type));
    }
    f.matches.emplace_back("documentType MATCH ?");
    f.matchValues.emplace_back(query);
  }
  if (filters.end && !std::isnan(*filters.end)) {
    f.times.emplace_back("timestamp <= ?");
    f.timeValues.emplace_back(wholeSeconds(*filters.end));
  }
  if (filters.begin && !std::isnan(*filters.begin)) {
    f.times.emplace_back("timestamp >= ?");
    f.timeValues.emplace_back(wholeSeconds(*filters.begin));
  }
  return f;
}

std::string joinedConditions(const std::vector<std::string>& conditions) {
  std::string out;
  for (const auto& c : conditions) out += (out.empty() ? "" : " AND ") + c;
  return out;
}

// The statement over the full-text table that every filter's candidates come from, in the
// order they are read there (rowid order), with its values.
std::pair<std::string, SqlValues> filterStatement(const MetadataFilter& f) {
  std::vector<std::string> conditions = f.matches;
  conditions.insert(conditions.end(), f.times.begin(), f.times.end());
  SqlValues values = f.matchValues;
  values.insert(values.end(), f.timeValues.begin(), f.timeValues.end());
  std::string sql = "SELECT id, account FROM DocumentMetadata dm";
  if (!conditions.empty()) sql += " WHERE " + joinedConditions(conditions);
  return {sql, values};
}

// The greatest rowid of the metadata, which bounds its number of rows; none when the read
// fails.
std::optional<int64_t> lastRowid(const Prepare& prepare) {
  auto last = prepare("SELECT max(id) FROM DocumentMetadata_content");
  if (!last || last->step() != Statement::Step::Row) return std::nullopt;
  return last->int64(0);
}

// The rowids of the metadata rows that the filters' full-text conditions let through, sorted,
// and the greatest rowid of the table (read only when some pass).
struct MatchedMetadata {
  std::vector<int64_t> rows;
  int64_t last = 0;
};

// Asked once per search; none when a statement fails.
std::optional<MatchedMetadata> matchedMetadata(const Prepare& prepare, const MetadataFilter& f) {
  auto rows =
      integersOf(prepare("SELECT rowid FROM DocumentMetadata WHERE " + joinedConditions(f.matches)),
                 f.matchValues);
  if (!rows) return std::nullopt;
  if (!std::is_sorted(rows->begin(), rows->end())) std::sort(rows->begin(), rows->end());
  MatchedMetadata matched{std::move(*rows)};
  if (matched.rows.empty()) return matched;
  const auto last = lastRowid(prepare);
  if (!last) return std::nullopt;
  matched.last = *last;
  return matched;
}

// Whether `wanted` rows of a table of rowids up to `last` are read faster with the table in
// order than sought one by one: a seek costs some eight rows read in order.
bool readsInOrder(std::size_t wanted, int64_t last) {
  return static_cast<int64_t>(wanted) * 8 > last;
}

// Calls `visit` with the identity of each of the filters' candidates, in the order
// filterStatement reads them and leaving out those of no id or no account, until it returns
// false; false when a statement fails. They are read from the content table: the full-text
// table reads each row it finds through a statement of its own, a step and a b-tree seek
// each. The index is asked for rowids alone (`matched`, given when the filters have
// full-text conditions); where those are much of the table, the table is read in order and
// they are looked up in it instead of each being sought. The time stamps are compared as the
// full-text table gives them, as stored.
using CandidateVisit = std::function<bool(std::string_view id, std::string_view account)>;
bool forEachFilterCandidate(const Prepare& prepare, const MetadataFilter& f,
                            const MatchedMetadata* matched, const CandidateVisit& visit) {
  std::string times;
  for (const auto& c : f.times) times += " AND c4" + c.substr(c.find(' '));
  const auto read = [&](Statement& stmt, const std::vector<int64_t>* kept) {
    std::size_t next = 0;
    Statement::Step step;
    while ((step = stmt.step()) == Statement::Step::Row) {
      if (kept != nullptr) {
        const int64_t row = stmt.int64(0);
        while (next < kept->size() && (*kept)[next] < row) ++next;
        if (next == kept->size()) return true;
        if ((*kept)[next] != row) continue;
      }
      const auto id = stmt.textView(1);
      const auto account = stmt.textView(2);
      if (id.empty() || account.empty()) continue;
      if (!visit(id, account)) return true;
    }
    return step == Statement::Step::Done;
  };
  constexpr std::string_view kRows = "SELECT id, c0, c1 FROM DocumentMetadata_content WHERE 1";
  if (f.matches.empty()) {
    auto stmt = prepare(std::string(kRows) + times + " ORDER BY id");
    return stmt && stmt->bind(f.timeValues) && read(*stmt, nullptr);
  }
  if (matched == nullptr) return false;
  const auto& rows = matched->rows;
  if (rows.empty()) return true;
  if (readsInOrder(rows.size(), matched->last)) {
    auto stmt = prepare(std::string(kRows) + " AND id >= " + std::to_string(rows.front()) +
                        " AND id <= " + std::to_string(rows.back()) + times + " ORDER BY id");
    return stmt && stmt->bind(f.timeValues) && read(*stmt, &rows);
  }
  auto stmt = prepare(std::string(kRows) + " AND id IN (SELECT rowid FROM DocumentMetadata WHERE " +
                      joinedConditions(f.matches) + ")" + times + " ORDER BY id");
  SqlValues values = f.matchValues;
  values.insert(values.end(), f.timeValues.begin(), f.timeValues.end());
  return stmt && stmt->bind(values) && read(*stmt, nullptr);
}

// The batch of each hit among the metadata rows `matched` (sorted) that the full-text
// filters pass, for filters the index answers alone and that pass much of the table: a hit's
// place is the place of its own row among them, less the rows of no identity before it, which
// the candidates leave out as forEachFilterCandidate does. The hits' rows are found through
// their identities, the rows of no identity by reading the table in order. Pairs of batch and
// hit; none when a statement fails.
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> placesAmongMatched(
    const Prepare& prepare, const std::vector<DocumentHit>& hits,
    const std::vector<int64_t>& matched, std::size_t batchSize) {
  auto lookup = prepare("SELECT row FROM DocumentMetadataRows WHERE account = ? AND id = ?");
  if (!lookup) return std::nullopt;
  std::vector<std::pair<int64_t, std::size_t>> hitRows;  // metadata row, hit
  for (std::size_t i = 0; i < hits.size(); ++i) {
    lookup->reset();
    if (!lookup->bind(SqlValues{hits[i].result.account, hits[i].result.id})) return std::nullopt;
    Statement::Step step;
    while ((step = lookup->step()) == Statement::Step::Row) {
      const int64_t row = lookup->int64(0);
      if (std::binary_search(matched.begin(), matched.end(), row)) hitRows.emplace_back(row, i);
    }
    if (step != Statement::Step::Done) return std::nullopt;
  }
  std::vector<std::pair<std::size_t, std::size_t>> places;
  if (hitRows.empty()) return places;
  std::sort(hitRows.begin(), hitRows.end());
  // Read as text, NULL and an empty blob are empty too; a number never is.
  auto unnamed = prepare(
      "SELECT id FROM DocumentMetadata_content WHERE id >= ? AND id <= ? AND (c0 IS NULL OR "
      "c0 = '' OR c0 = x'' OR c1 IS NULL OR c1 = '' OR c1 = x'') ORDER BY id");
  if (!unnamed || !unnamed->bind(SqlValues{matched.front(), hitRows.back().first}))
    return std::nullopt;
  std::vector<int64_t> skipped;
  Statement::Step step;
  while ((step = unnamed->step()) == Statement::Step::Row) {
    const int64_t row = unnamed->int64(0);
    if (std::binary_search(matched.begin(), matched.end(), row)) skipped.push_back(row);
  }
  if (step != Statement::Step::Done) return std::nullopt;
  places.reserve(hitRows.size());
  for (const auto& [row, hit] : hitRows) {
    const auto before =
        static_cast<std::size_t>(std::lower_bound(matched.begin(), matched.end(), row) -
                                 matched.begin()) -
        static_cast<std::size_t>(std::lower_bound(skipped.begin(), skipped.end(), row) -
                                 skipped.begin());
    places.emplace_back(before / batchSize, hit);
  }
  return places;
}

}  // namespace

std::vector<KeywordResult> SqlStore::matchDocumentKeywords(WordList words) {
  std::vector<KeywordResult> results;
  if (words.empty()) return results;
  if (earlierSchema_.load()) {
    const auto session = readSession();
    auto hits =
        everyDocumentHit([&](std::string_view sql) { return session.prepare(sql); }, words, "", {});
    rankDocumentHits(hits, words, results);
    return results;
  }
  // The snapshot is taken first: every row in it had its tokens added to the vocabulary
  // before it was committed, so the lookup misses none of them.
  const auto session = readSession();
  const Prepare prepare = [&](std::string_view sql) { return session.prepare(sql); };
  const auto matches = vocabularyMatches(words);
  const auto rows = candidateDocumentRows(prepare, matches);
  if (!rows) return results;
  auto hits = documentHitsOfRows(prepare, words, matches, *rows);
  rankDocumentHits(hits, words, results);
  return results;
}

std::vector<KeywordResult> SqlStore::matchFilteredDocumentKeywords(WordList words,
                                                                   const SearchFilters& filters) {
  std::vector<KeywordResult> results;
  if (words.empty()) return results;
  const auto filter = metadataFilter(filters);
  if (!filter) return results;

  // The candidates of the filters, in the order read and with the duplicates of a document of
  // several metadata rows, cut into batches of kBatch: the results are ranked batch by batch,
  // each batch's hits those of the documents it names.
  constexpr std::size_t kBatch = 100;
  std::vector<std::string> ids, accounts;
  if (earlierSchema_.load()) {
    {
      const auto session = readSession();
      const auto [sql, values] = filterStatement(*filter);
      auto stmt = session.prepare(sql);
      if (!stmt || !stmt->bind(values)) return results;
      while (stmt->step() == Statement::Step::Row) {
        auto id = stmt->text(0);
        auto account = stmt->text(1);
        if (id.empty() || account.empty()) continue;
        ids.push_back(std::move(id));
        accounts.push_back(std::move(account));
      }
    }
    recountDocumentMatchesInBatches(ids, accounts, words, kBatch, results);
    return results;
  }
  {
    // One snapshot for the rows that can match and the candidates.
    const auto session = readSession();
    const Prepare prepare = [&](std::string_view sql) { return session.prepare(sql); };
    const auto matches = vocabularyMatches(words);
    const auto rows = candidateDocumentRows(prepare, matches);
    if (!rows || rows->empty()) return results;
    // The cheaper side: the candidates' own rows while they are fewer than the rows that can
    // match; once they are more, those rows, each document then placed in the batches that
    // name it.
    std::vector<DocumentHit> hits;
    std::vector<std::pair<std::size_t, std::size_t>> placed;  // batch, hit
    // Each batch's hits, each once however often the batch names its document.
    const auto rankPlaced = [&] {
      std::sort(placed.begin(), placed.end());
      placed.erase(std::unique(placed.begin(), placed.end()), placed.end());
      results.reserve(placed.size());
      for (auto run = placed.begin(); run != placed.end();) {
        const auto end =
            std::find_if(run, placed.end(), [&](const auto& p) { return p.first != run->first; });
        std::vector<DocumentHit> batch;
        batch.reserve(static_cast<std::size_t>(end - run));
        for (auto it = run; it != end; ++it) batch.push_back(hits[it->second]);
        rankDocumentHits(batch, words, results);
        run = end;
      }
    };
    std::optional<MatchedMetadata> matchedRows;
    if (!filter->matches.empty()) {
      matchedRows = matchedMetadata(prepare, *filter);
      if (!matchedRows || matchedRows->rows.empty()) return results;
    }
    // Filters the full-text index answers alone, passing much of the table: the hits are
    // found first and placed among the rowids the index gives.
    if (!filter->matches.empty() && filter->times.empty() &&
        matchedRows->rows.size() > rows->size() &&
        readsInOrder(matchedRows->rows.size(), matchedRows->last)) {
      hits = documentHitsOfRows(prepare, words, matches, *rows);
      if (hits.empty()) return results;
      auto hitPlaces = placesAmongMatched(prepare, hits, matchedRows->rows, kBatch);
      if (!hitPlaces) return results;
      placed = std::move(*hitPlaces);
      rankPlaced();
      return results;
    }
    using Identity = std::pair<std::string_view, std::string_view>;  // id, account
    struct IdentityHash {
      std::size_t operator()(const Identity& i) const {
        const std::hash<std::string_view> hash;
        return hash(i.first) * 31 + hash(i.second);
      }
    };
    std::unordered_map<Identity, std::size_t, IdentityHash> hitOf;
    std::size_t named = 0;
    bool found = false;
    const auto place = [&](std::string_view id, std::string_view account) {
      const auto hit = hitOf.find(Identity(id, account));
      if (hit != hitOf.end()) placed.emplace_back(named / kBatch, hit->second);
      ++named;
    };
    const auto visit = [&](std::string_view id, std::string_view account) {
      if (found) {
        place(id, account);
        return true;
      }
      ids.emplace_back(id);
      accounts.emplace_back(account);
      if (ids.size() <= rows->size()) return true;
      found = true;
      hits = documentHitsOfRows(prepare, words, matches, *rows);
      hitOf.reserve(hits.size());
      for (std::size_t i = 0; i < hits.size(); ++i)
        hitOf.emplace(Identity(hits[i].result.id, hits[i].result.account), i);
      for (std::size_t k = 0; k < ids.size(); ++k) place(ids[k], accounts[k]);
      return !hits.empty();
    };
    if (!forEachFilterCandidate(prepare, *filter, matchedRows ? &*matchedRows : nullptr, visit))
      return results;
    if (found) {
      rankPlaced();
      return results;
    }
  }
  recountDocumentMatchesInBatches(ids, accounts, words, kBatch, results);
  return results;
}

void SqlStore::recountDocumentMatches(WordList ids, WordList accounts, WordList words,
                                      std::vector<KeywordResult>& results) {
  if (words.empty() || ids.empty() || ids.size() != accounts.size()) return;
  if (earlierSchema_.load()) {
    const auto session = readSession();
    SqlValues values;
    appendPairs(values, ids, accounts);
    auto hits = everyDocumentHit([&](std::string_view sql) { return session.prepare(sql); }, words,
                                 pairList("id", "account", ids.size()), values);
    rankDocumentHits(hits, words, results);
    return;
  }
  const auto session = readSession();
  // The rows of the batch's documents, found through their identities instead of a scan.
  const auto rows = rowsOfPairsOf(
      session.prepare("SELECT row FROM DocumentKeywordRows WHERE account = ? AND id = ?"), accounts,
      ids);
  if (!rows || rows->empty()) return;
  SqlValues values;
  appendPairs(values, ids, accounts);
  auto stmt = session.prepare(candidateRowsWhere(rowidList("dk.id", *rows) + " AND " +
                                                 pairList("dk.c0", "dk.c1", ids.size())));
  if (!stmt || !stmt->bind(values)) return;
  readDocumentHits([&](std::string_view sql) { return session.prepare(sql); }, *stmt, words,
                   results, rows->size());
}

namespace {

// A piece row as read for a piece search, of one of the batch's identities.
struct PieceRow {
  int64_t rowid = 0;
  int64_t id = 0;
  std::string_view metadataId;  // the batch's own copy
  std::string_view account;
  int32_t tableId = 0;
  std::optional<std::string> keywords;  // absent for NULL
};

using Identity = std::pair<std::string_view, std::string_view>;  // account, document

// The batch's identities, sorted, for pieceHits and the read before it.
std::vector<Identity> sortedIdentities(WordList accounts, WordList ids) {
  std::vector<Identity> identities;
  identities.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) identities.emplace_back(accounts[i], ids[i]);
  std::sort(identities.begin(), identities.end());
  return identities;
}

// The piece hits of the rows, as the grouped statement of matchChunkKeywords gives them: the
// rows of the batch's identities grouped by piece, each group counting, per word, its rows
// within the word's tolerance; the groups that count any, most first, then by piece. A
// group's identity and table come from its first row of the greatest keyword text, as
// SQLite takes the other columns of a max() group from that row.
std::vector<KeywordResult> pieceHits(std::vector<PieceRow>& rows, WordList words) {
  std::sort(rows.begin(), rows.end(),
            [](const PieceRow& a, const PieceRow& b) { return a.rowid < b.rowid; });
  struct Group {
    const PieceRow* best = nullptr;  // the first row of the greatest keyword text
    int64_t count = 0;
  };
  std::unordered_map<int64_t, Group> groups;
  std::vector<int64_t> limits;
  for (const auto& w : words) limits.push_back(matchThreshold(w));
  for (const auto& row : rows) {
    auto& group = groups[row.id];
    if (row.keywords) {
      for (std::size_t i = 0; i < words.size(); ++i)
        group.count += levenshteinDistance(*row.keywords, words[i], limits[i]) <= limits[i];
      if (group.best == nullptr || !group.best->keywords || *group.best->keywords < *row.keywords)
        group.best = &row;
    }
  }
  std::vector<std::pair<int64_t, const Group*>> kept;
  for (const auto& [id, group] : groups) {
    if (group.count > 0) kept.emplace_back(id, &group);
  }
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    if (a.second->count != b.second->count) return a.second->count > b.second->count;
    return a.first < b.first;
  });
  std::vector<KeywordResult> out;
  out.reserve(kept.size());
  for (const auto& [id, group] : kept) {
    KeywordResult& hit = out.emplace_back();
    hit.chunk_id = id < 0 ? 0 : static_cast<uint64_t>(id);
    hit.id = std::string(group->best->metadataId);
    hit.account = std::string(group->best->account);
    hit.table_id = group->best->tableId;
    hit.matches = group->count;
    hit.keywords = splitKeywords(*group->best->keywords);
    hit.matchQuality = static_cast<float>(hit.matches) / static_cast<float>(words.size());
  }
  return out;
}

}  // namespace

void SqlStore::matchChunkKeywords(WordList accounts, WordList ids, WordList words,
                                  DocumentSet& seen, DocumentHits& hits) {
  if (words.empty() || ids.empty() || ids.size() != accounts.size()) return;
  // Read first: a search that finds it cleared reads the upgraded file.
  const bool everyRow = earlierSchema_.load();
  const auto session = readSession();
  const auto keep = [&](KeywordResult hit) {
    DocumentIdentifier key{hit.id, hit.account};
    if (seen.insert(key).second) hits[key];
    hits[key].push_back(std::move(hit));
  };
  std::string batchRows;
  if (everyRow) {
    // Before the upgrade of an earlier schema: the batch's rows by a read of every row, their
    // date keywords lowered.
    batchRows =
        "(SELECT id, metadata_id, account, table_id, quillfern_lowered_dates(keywords) AS "
        "keywords FROM ChunkKeywords WHERE " +
        pairList("account", "metadata_id", ids.size()) + ")";
  } else {
    const auto rows = rowsOfPairsOf(
        session.prepare("SELECT row FROM ChunkKeywordRows WHERE account = ? AND metadata_id = ?"),
        accounts, ids);
    if (!rows || rows->empty()) return;
    // The rows are read as they are and grouped here; a row of values the grouped statement
    // below would compare otherwise (a piece id that is not an integer, keywords that are not
    // text) leaves the batch to it.
    {
      auto read = session.prepare(
          "SELECT rowid, id, metadata_id, account, table_id, keywords FROM ChunkKeywords WHERE " +
          rowidList("rowid", *rows));
      if (!read) return;
      const auto identities = sortedIdentities(accounts, ids);
      std::vector<PieceRow> pieces;
      pieces.reserve(rows->size());
      bool plain = true;
      while (read->step() == Statement::Step::Row) {
        const int keywordType = read->type(5);
        if (read->type(1) != SQLITE_INTEGER ||
            (keywordType != SQLITE_TEXT && keywordType != SQLITE_NULL)) {
          plain = false;
          break;
        }
        // Only text equals the bound identities; the row's own is looked at in place.
        if (read->type(2) != SQLITE_TEXT || read->type(3) != SQLITE_TEXT) continue;
        const Identity own(read->textView(3), read->textView(2));
        const auto identity = std::lower_bound(identities.begin(), identities.end(), own);
        if (identity == identities.end() || *identity != own) continue;
        auto& piece = pieces.emplace_back();
        piece.rowid = read->int64(0);
        piece.id = read->int64(1);
        piece.account = identity->first;
        piece.metadataId = identity->second;
        piece.tableId = read->int32(4);
        if (keywordType == SQLITE_TEXT) piece.keywords = read->text(5);
      }
      read->reset();
      if (plain) {
        // A failed read leaves the hits read before it, as the grouped statement would.
        for (auto& hit : pieceHits(pieces, words)) keep(std::move(hit));
        return;
      }
    }
    batchRows = "ChunkKeywords WHERE " + rowidList("rowid", *rows) + " AND " +
                pairList("account", "metadata_id", ids.size());
  }
  const auto expression = fuzzyMatchCountExpression(words);
  const std::string sql = "SELECT id, metadata_id, account, table_id, max(keywords), " +
                          expression.text + " AS match_count FROM " + batchRows +
                          " GROUP BY id HAVING match_count > 0 ORDER BY match_count DESC, id";
  SqlValues values = expression.values;
  appendPairs(values, accounts, ids);
  auto stmt = session.prepare(sql);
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
    keep(std::move(hit));
  }
}

bool SqlStore::piecesByItemIndexed(const ReadSession& session) {
  // A pragma, not a read of the schema table, which has no index of its own to be sought in.
  auto columns = session.prepare("PRAGMA index_info(indexing_item)");
  return columns && columns->step() == Statement::Step::Row;
}

void SqlStore::collectIndexIdsByDocument(WordList ids, WordList accounts, DocumentSet& seen,
                                         DocumentPieceIds& pieces) {
  if (ids.empty() || ids.size() != accounts.size()) return;
  const auto session = readSession();
  const auto keep = [&](const Statement& stmt) {
    DocumentIdentifier key{stmt.text(1), stmt.text(2)};
    if (seen.insert(key).second) pieces[key];
    pieces[key].push_back(stmt.uint64(0));
  };
  // A list of pairs is answered by a scan of the whole table (SQLite 3.40 uses no index
  // for a row value IN a list of values), so each document is sought on its own through the
  // index of pieces by item. In rowid order, as that scan gave them; a document named twice
  // is read once, as the list reads it.
  if (piecesByItemIndexed(session)) {
    auto byItem = session.prepare(
        "SELECT id, metadata_id, account FROM Indexing WHERE metadata_id = ? AND account = ? "
        "ORDER BY rowid");
    if (!byItem) return;
    std::unordered_set<DocumentIdentifier> asked;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (!asked.insert(DocumentIdentifier{ids[i], accounts[i]}).second) continue;
      byItem->reset();
      if (!byItem->bind(SqlValues{ids[i], accounts[i]})) return;
      while (byItem->step() == Statement::Step::Row) keep(*byItem);
    }
    return;
  }
  // A file of an earlier build whose index is still to be made (see tablesOfEarlierLayout):
  // one read of the table for the whole batch.
  const std::string sql = "SELECT id, metadata_id, account FROM Indexing WHERE " +
                          pairList("metadata_id", "account", ids.size());
  SqlValues values;
  appendPairs(values, ids, accounts);
  auto stmt = session.prepare(sql);
  if (!stmt || !stmt->bind(values)) return;
  while (stmt->step() == Statement::Step::Row) keep(*stmt);
}

std::optional<std::vector<bool>> SqlStore::documentsWithPieces(WordList ids, WordList accounts) {
  if (ids.size() != accounts.size()) return std::nullopt;
  const auto session = readSession();
  if (!piecesByItemIndexed(session)) return std::nullopt;
  // Answered from the index alone.
  auto any =
      session.prepare("SELECT 1 FROM Indexing WHERE metadata_id = ? AND account = ? LIMIT 1");
  if (!any) return std::nullopt;
  std::vector<bool> held;
  held.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    any->reset();
    if (!any->bind(SqlValues{ids[i], accounts[i]})) return std::nullopt;
    const auto step = any->step();
    if (step == Statement::Step::Failed) return std::nullopt;
    held.push_back(step == Statement::Step::Row);
  }
  return held;
}

void SqlStore::recountDocumentMatchesInBatches(WordList ids, WordList accounts, WordList words,
                                               size_t batchSize,
                                               std::vector<KeywordResult>& results) {
  if (ids.size() != accounts.size()) return;
  if (earlierSchema_.load() && !words.empty() && !ids.empty()) {
    // Before the upgrade of an earlier schema: one read of every row for all the batches
    // instead of one each, every batch ranked as its own recount ranks it.
    std::vector<DocumentHit> all;
    {
      const auto session = readSession();
      all = everyDocumentHit([&](std::string_view sql) { return session.prepare(sql); }, words, "",
                             {});
    }
    std::map<std::pair<std::string_view, std::string_view>, std::size_t> byIdentity;
    for (std::size_t i = 0; i < all.size(); ++i)
      byIdentity.emplace(
          std::pair<std::string_view, std::string_view>(all[i].result.id, all[i].result.account),
          i);
    forEachBatch(ids.size(), batchSize, [&](size_t start, size_t count) {
      std::set<std::size_t> chosen;
      for (size_t k = start; k < start + count; ++k) {
        const auto found = byIdentity.find({ids[k], accounts[k]});
        if (found != byIdentity.end()) chosen.insert(found->second);
      }
      std::vector<DocumentHit> hits;
      for (const auto i : chosen) hits.push_back(all[i]);
      rankDocumentHits(hits, words, results);
    });
    return;
  }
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
