// The keyword store's document hits: the rows of a document query read into hits, each
// counted by the words within their tolerance of its keywords, and the hits ranked. The
// searches of this build (SqlStoreKeywordMatches.cpp) and of a file of an earlier schema
// (SqlStoreEarlierSchemaSearches.cpp) both count and rank through these.
#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <unordered_map>

#include "platform/StringHash.h"
#include "storage/FuzzyMatch.h"
#include "storage/KeywordIndexerRanking.h"
#include "storage/SqlStore.h"
#include "storage/SqlStoreKeywordsDetail.h"
#include "storage/StoreValues.h"

namespace quillfern {

namespace keyword_store {

namespace {

// The keyword tables' rows are read by rowid from the content tables FTS5 keeps beside its
// index ("<table>_content": the rowid as id, then the columns in order as c0, c1, ...):
// there a row costs one b-tree seek, where a rowid constraint on the full-text table itself
// opens a cursor of its own for every row.

// The rows of DocumentKeywords named by `rowidCondition` (on the content table's id), with
// the table's own column names, as the source of a grouped document query.
std::string documentRowsWhere(std::string_view rowidCondition, bool datesLowered) {
  return "(SELECT c0 AS id, c1 AS account, c3 AS table_id, " +
         keywordsAsSearched("c4", datesLowered) +
         " AS keywords FROM DocumentKeywords_content WHERE " + std::string(rowidCondition) + ") dk";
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

}  // namespace

// A row's keyword text as a search reads it: with its date keywords lowered, as the upgrade
// of a file of an earlier schema will store them, while that is still to come.
std::string keywordsAsSearched(std::string_view column, bool datesLowered) {
  if (!datesLowered) return std::string(column);
  return "quillfern_lowered_dates(" + std::string(column) + ")";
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

void appendHeldWords(std::string_view keywordText, WordList words, std::vector<uint8_t>& held) {
  for (const auto& w : words) held.push_back(holdsKeyword(keywordText, w) ? 1 : 0);
}

bool rankKeptDocumentHits(std::vector<DocumentHit>& hits, WordList words,
                          std::vector<KeywordResult>& results) {
  std::vector<uint8_t> held;
  held.reserve(hits.size() * words.size());
  for (const auto& hit : hits) appendHeldWords(hit.keywordText, words, held);
  const auto kinds = prunedHits(held, hits.size(), words.size());
  if (std::all_of(kinds.begin(), kinds.end(), [](PrunedHit k) { return k == PrunedHit::dropped; })) {
    rankDocumentHits(hits, words, results);
    return false;
  }
  // Ranked apart, each kind keeps the order it has among all the hits ranked together.
  for (const auto kind : {PrunedHit::exact, PrunedHit::rare}) {
    std::vector<DocumentHit> kept;
    for (std::size_t i = 0; i < hits.size(); ++i) {
      if (kinds[i] == kind) kept.push_back(std::move(hits[i]));
    }
    rankDocumentHits(kept, words, results);
  }
  return true;
}

// The candidate rows of a document query, one by one: rowid, identity, table, keywords and
// the newest time stamp of the row's document, from the content tables; the stamp as kept
// in DocumentKeywordTimes, or read from the metadata for a row not kept there. With
// `metadataRows`, each of the document's metadata rows after them (NULL for none), a row of
// several then once for each, one after the other; found through the identity as text, as a
// hit holds it.
std::string candidateRowsWhere(std::string_view condition, bool datesLowered, bool metadataRows) {
  return "SELECT dk.id, dk.c0, dk.c1, dk.c3, " + keywordsAsSearched("dk.c4", datesLowered) +
         ", CASE WHEN t.row IS NULL THEN " + newestOfDocument("dk.c1", "dk.c0") +
         " ELSE t.newest END" + (metadataRows ? ", m.row" : "") +
         " FROM DocumentKeywords_content dk LEFT JOIN DocumentKeywordTimes t ON t.row = dk.id" +
         (metadataRows ? " LEFT JOIN DocumentMetadataRows m ON m.account = CAST(dk.c1 AS TEXT) "
                         "AND m.id = CAST(dk.c0 AS TEXT)"
                       : "") +
         " WHERE " + std::string(condition);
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
        if (!token.empty()) lengthsByFirstByte_[byteOf(token)] |= lengthBit(token.size());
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
      // Most of a text's tokens are none of these: a bit of their first byte and length
      // rules them out without a hash.
      const bool maybe =
          token.empty() || (lengthsByFirstByte_[byteOf(token)] & lengthBit(token.size())) != 0;
      if (const auto it = maybe ? distances_.find(token) : distances_.end();
          it != distances_.end()) {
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
  static unsigned char byteOf(std::string_view token) {
    return static_cast<unsigned char>(token.front());
  }
  static uint64_t lengthBit(size_t length) { return uint64_t{1} << std::min<size_t>(length, 63); }

  std::vector<int64_t> beyond_;
  // Per first byte, the lengths of the tokens held (63 for every longer one), a bit each.
  std::array<uint64_t, 256> lengthsByFirstByte_{};
  std::unordered_map<std::string, std::vector<int64_t>, platform::StringHash, std::equal_to<>>
      distances_;
};

namespace {

// The documents among the candidate rows (a statement of candidateRowsWhere) that match the
// words, not yet ranked. A document of one row (most documents) is counted from the row as
// read, through `near` when given; the rows of documents of several rows (a channel's pages, or
// rows left by earlier builds) are grouped by SQL through `prepare`, as a grouped query over
// every row would group them. Nothing when that grouped statement fails.
std::vector<DocumentHit> unrankedDocumentHits(
    const std::function<std::optional<Statement>(std::string_view)>& prepare, Statement& rowsStmt,
    WordList words, std::size_t expectedRows, const NearTokens* near, bool datesLowered,
    bool metadataRows) {
  std::vector<DocumentHit> hits;
  hits.reserve(expectedRows);
  std::vector<int64_t> rowids;
  rowids.reserve(expectedRows);
  std::vector<bool> withKeywords;
  while (rowsStmt.step() == Statement::Step::Row) {
    if (metadataRows && !rowids.empty() && rowsStmt.int64(0) == rowids.back()) {
      // The same row again, for another metadata row of its document.
      hits.back().metadata = DocumentHit::Metadata::several;
      continue;
    }
    auto& hit = hits.emplace_back();
    if (metadataRows) {
      hit.metadata = rowsStmt.isNull(6) ? DocumentHit::Metadata::none : DocumentHit::Metadata::one;
      if (!rowsStmt.isNull(6)) hit.metadataRow = rowsStmt.int64(6);
    }
    rowids.push_back(rowsStmt.int64(0));
    hit.result.id = rowsStmt.text(1);
    hit.result.account = rowsStmt.text(2);
    hit.result.table_id = rowsStmt.int32(3);
    withKeywords.push_back(!rowsStmt.isNull(4));
    hit.keywordText = rowsStmt.text(4);
    if (!rowsStmt.isNull(5)) hit.newest = rowsStmt.int64(5);
  }
  // The rows of documents of several rows: neighbours once sorted by a hash of their
  // identity, compared whole only where hashes are equal.
  const auto identity = [&](uint32_t i) {
    return std::pair<std::string_view, std::string_view>(hits[i].result.id, hits[i].result.account);
  };
  std::vector<std::pair<std::size_t, uint32_t>> order(hits.size());
  const std::hash<std::string_view> hash;
  for (uint32_t i = 0; i < order.size(); ++i)
    order[i] = {hash(hits[i].result.id) * 31 + hash(hits[i].result.account), i};
  std::sort(order.begin(), order.end());
  std::vector<bool> several(hits.size(), false);
  for (size_t run = 0; run < order.size();) {
    size_t end = run + 1;
    while (end < order.size() && order[end].first == order[run].first) ++end;
    for (size_t a = run; a + 1 < end; ++a) {
      for (size_t b = a + 1; b < end; ++b) {
        if (identity(order[a].second) == identity(order[b].second))
          several[order[a].second] = several[order[b].second] = true;
      }
    }
    run = end;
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
    auto stmt = prepare(columns.text + " FROM " +
                        documentRowsWhere(rowidList("id", grouped), datesLowered) +
                        std::string(kByDocument));
    if (!stmt || !stmt->bind(columns.values)) return {};
    readGroupedHits(*stmt, words, hits);
  }
  return hits;
}

}  // namespace

// The same, ranked and appended to the results.
void readDocumentHits(const std::function<std::optional<Statement>(std::string_view)>& prepare,
                      Statement& rowsStmt, WordList words, std::vector<KeywordResult>& results,
                      std::size_t expectedRows, const NearTokens* near, bool datesLowered) {
  auto hits =
      unrankedDocumentHits(prepare, rowsStmt, words, expectedRows, near, datesLowered, false);
  rankDocumentHits(hits, words, results);
}

// The documents of those rows that match the words, not yet ranked; each row's distances are
// the ones levenshtein finds over its whole text. Nothing when a statement fails.
std::vector<DocumentHit> documentHitsOfRows(const Prepare& prepare, WordList words,
                                            const std::vector<std::vector<std::string>>& matches,
                                            const std::vector<int64_t>& rows, bool datesLowered,
                                            bool metadataRows) {
  if (rows.empty()) return {};
  auto stmt = prepare(candidateRowsWhere(rowidList("dk.id", rows), datesLowered, metadataRows));
  if (!stmt) return {};
  const NearTokens near(matches, words);
  return unrankedDocumentHits(prepare, *stmt, words, rows.size(), &near, datesLowered,
                              metadataRows);
}

}  // namespace keyword_store

}  // namespace quillfern
