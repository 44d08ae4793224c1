// SqlStore: the match queries over the keyword tables. The tables are plain row storage:
// keywords are matched with the levenshtein function; FTS5 MATCH serves only the creator and
// type filters. The lookup tables beside them narrow each query to the rows that matter, and
// every match count is still taken from the rows themselves by the same expression
// (SqlStoreDocumentHits.cpp for the documents).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "storage/FuzzyMatch.h"
#include "storage/KeywordIndexerRanking.h"
#include "storage/SqlStore.h"
#include "storage/SqlStoreKeywordsDetail.h"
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

template <class Fn>
void forEachBatch(size_t n, size_t batchSize, Fn fn) {
  if (batchSize == 0) return;
  for (size_t start = 0; start < n; start += batchSize) fn(start, std::min(batchSize, n - start));
}

}  // namespace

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
    const keyword_store::Prepare& prepare, const std::vector<std::vector<std::string>>& matches) {
  std::vector<int64_t> rows;
  auto stmt = prepare("SELECT row FROM DocumentKeywordTokens WHERE token = ?");
  if (!stmt) return std::nullopt;
  std::vector<std::string> tokens{" "};
  for (const auto& near : matches) tokens.insert(tokens.end(), near.begin(), near.end());
  std::sort(tokens.begin(), tokens.end());
  tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
  std::vector<std::string> indexed;
  for (const auto& token : tokens) {
    if (keyword_store::foundByFullTextIndex(token)) indexed.push_back(token);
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
    if (!match->bind(SqlValues{keyword_store::keywordPhraseQuery(batch)})) return std::nullopt;
    Statement::Step step;
    while ((step = match->step()) == Statement::Step::Row) rows.push_back(match->int64(0));
    if (step != Statement::Step::Done) return std::nullopt;
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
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
std::optional<int64_t> lastRowid(const keyword_store::Prepare& prepare) {
  auto last = prepare("SELECT max(id) FROM DocumentMetadata_content");
  if (!last || last->step() != Statement::Step::Row) return std::nullopt;
  return last->int64(0);
}

// Whether `wanted` rows of a table of rowids up to `last` are read faster with the table in
// order than sought one by one: a seek costs some eight rows read in order.
bool readsInOrder(std::size_t wanted, int64_t last) {
  return static_cast<int64_t>(wanted) * 8 > last;
}

// What the rows the filters' indexes pass depend on: their conditions and values, and whether
// the times are read through their index.
std::string passingKey(const MetadataFilter& f, bool byTime) {
  std::string key = joinedConditions(f.matches) + '\n' + joinedConditions(f.times) + '\n' +
                    (byTime ? "1" : "0");
  for (const auto* values : {&f.matchValues, &f.timeValues}) {
    for (const auto& v : *values) {
      key += '\n';
      std::visit(
          [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::string>) {
              key += 's' + std::to_string(value.size()) + ':' + value;
            } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
              key += 'n';
            } else {
              key += 'v' + std::to_string(value);
            }
          },
          v);
    }
  }
  return key;
}

// The conditions on the time stamps, on the metadata's content table.
std::string contentTimes(const MetadataFilter& f) {
  std::vector<std::string> times;
  for (const auto& c : f.times) times.push_back("c4" + c.substr(c.find(' ')));
  return joinedConditions(times);
}

// Whether the file has the index of that name (the metadata's, see SqlStore::metadataIndexes,
// or the pieces' by item); a file of an earlier build has it made in the background.
bool hasIndex(const keyword_store::Prepare& prepare, std::string_view name) {
  // A pragma, not a read of the schema table, which has no index of its own to be sought in.
  auto columns = prepare("PRAGMA index_info(" + std::string(name) + ")");
  return columns && columns->step() == Statement::Step::Row;
}

constexpr std::string_view kMetadataByTime = "document_metadata_time";
constexpr std::string_view kUnnamedMetadata = "document_metadata_unnamed";

// The rowids of the metadata rows that the filters' full-text conditions let through, and
// their time conditions where `timesApplied` (read through the index of times), sorted, and
// the greatest rowid of the table (read only when some pass).
struct MatchedMetadata {
  std::shared_ptr<const std::vector<int64_t>> held = std::make_shared<std::vector<int64_t>>();
  int64_t last = 0;
  bool timesApplied = false;
  const std::vector<int64_t>& rows() const { return *held; }
};

// Asked once per search, for full-text conditions, time conditions read through the index of
// times (`byTime`), or both; none when a statement fails. The times of a few rows the
// full-text index lets through are left to the read of those rows: the index would give every
// row of the times.
std::optional<MatchedMetadata> matchedMetadata(const keyword_store::Prepare& prepare,
                                               const MetadataFilter& f, bool byTime) {
  MatchedMetadata matched;
  std::optional<std::vector<int64_t>> rows;
  if (!f.matches.empty()) {
    rows = keyword_store::integersOf(
        prepare("SELECT rowid FROM DocumentMetadata WHERE " + joinedConditions(f.matches)),
        f.matchValues);
    if (!rows) return std::nullopt;
    if (!std::is_sorted(rows->begin(), rows->end())) std::sort(rows->begin(), rows->end());
    if (rows->empty()) return matched;
  }
  const auto last = lastRowid(prepare);
  if (!last) return std::nullopt;
  matched.last = *last;
  if (byTime && !f.times.empty() && (!rows || readsInOrder(rows->size(), matched.last))) {
    auto timed = keyword_store::integersOf(
        prepare("SELECT id FROM DocumentMetadata_content WHERE " + contentTimes(f)),
        f.timeValues);
    if (!timed) return std::nullopt;
    std::sort(timed->begin(), timed->end());
    if (rows) {
      std::vector<int64_t> both;
      std::set_intersection(rows->begin(), rows->end(), timed->begin(), timed->end(),
                            std::back_inserter(both));
      timed = std::move(both);
    }
    rows = std::move(timed);
    matched.timesApplied = true;
  }
  if (rows) matched.held = std::make_shared<const std::vector<int64_t>>(std::move(*rows));
  return matched;
}

// Calls `visit` with the identity of each of the filters' candidates, in the order
// filterStatement reads them and leaving out those of no id or no account, until it returns
// false; false when a statement fails. They are read from the content table: the full-text
// table reads each row it finds through a statement of its own, a step and a b-tree seek
// each. The rows the filters' indexes let through are given as `matched` where they were
// asked (full-text or time conditions); where those are much of the table, the table is read
// in order and they are looked up in it instead of each being sought. The time stamps are
// compared as the full-text table gives them, as stored.
using CandidateVisit = std::function<bool(std::string_view id, std::string_view account)>;
bool forEachFilterCandidate(const keyword_store::Prepare& prepare, const MetadataFilter& f,
                            const MatchedMetadata* matched, const CandidateVisit& visit) {
  std::string times;
  if (!f.times.empty() && (matched == nullptr || !matched->timesApplied))
    times = " AND " + contentTimes(f);
  const SqlValues& timeValues = times.empty() ? SqlValues{} : f.timeValues;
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
  if (matched == nullptr) {
    // Times alone, without their index: every row is read.
    if (!f.matches.empty()) return false;
    auto stmt = prepare(std::string(kRows) + times + " ORDER BY id");
    return stmt && stmt->bind(timeValues) && read(*stmt, nullptr);
  }
  const auto& rows = matched->rows();
  if (rows.empty()) return true;
  if (readsInOrder(rows.size(), matched->last)) {
    auto stmt = prepare(std::string(kRows) + " AND id >= " + std::to_string(rows.front()) +
                        " AND id <= " + std::to_string(rows.back()) + times + " ORDER BY id");
    return stmt && stmt->bind(timeValues) && read(*stmt, &rows);
  }
  auto stmt = prepare(std::string(kRows) + " AND " + keyword_store::rowidList("id", rows) + times +
                      " ORDER BY id");
  return stmt && stmt->bind(timeValues) && read(*stmt, nullptr);
}

// The batch of each hit among the metadata rows `matched` (sorted) that the filters pass, for
// filters their indexes answer alone: a hit's place is the place of its own row among them,
// less the rows of no identity before it, which the candidates leave out as
// forEachFilterCandidate does. The hits' rows are found through their identities, the rows of
// no identity through their own index (or, in a file still to have it, by reading the table
// in order). Pairs of batch and hit; none when a statement fails.
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> placesAmongMatched(
    const keyword_store::Prepare& prepare, const std::vector<keyword_store::DocumentHit>& hits,
    const std::vector<int64_t>& matched, std::size_t batchSize) {
  std::vector<std::pair<int64_t, std::size_t>> hitRows;  // metadata row, hit
  // A hit read with its document's one metadata row (or none) has it at hand; the others are
  // found through their identities.
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (hits[i].metadata == keyword_store::DocumentHit::Metadata::one &&
        std::binary_search(matched.begin(), matched.end(), hits[i].metadataRow))
      hitRows.emplace_back(hits[i].metadataRow, i);
  }
  auto lookup = prepare("SELECT row FROM DocumentMetadataRows WHERE account = ? AND id = ?");
  if (!lookup) return std::nullopt;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (hits[i].metadata == keyword_store::DocumentHit::Metadata::one ||
        hits[i].metadata == keyword_store::DocumentHit::Metadata::none)
      continue;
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

std::vector<KeywordResult> SqlStore::matchDocumentKeywords(WordList words, bool* pruned) {
  std::vector<KeywordResult> results;
  if (pruned != nullptr) *pruned = false;
  if (words.empty()) return results;
  const auto rank = [&](std::vector<keyword_store::DocumentHit>& hits) {
    if (pruned != nullptr) {
      *pruned = keyword_store::rankKeptDocumentHits(hits, words, results);
    } else {
      keyword_store::rankDocumentHits(hits, words, results);
    }
  };
  // The snapshot is taken first: every row in it had its tokens added to the vocabulary
  // before it was committed, so the lookup misses none of them.
  const auto session = readSession();
  const keyword_store::Prepare prepare = [&](std::string_view sql) { return session.prepare(sql); };
  if (session.readsEveryRow()) {
    auto hits = keyword_store::everyDocumentHit(prepare, words, "", {});
    rank(hits);
    return results;
  }
  const auto matches = vocabularyMatches(words);
  const auto rows = candidateDocumentRows(prepare, matches);
  if (!rows) return results;
  auto hits = keyword_store::documentHitsOfRows(prepare, words, matches, *rows,
                                                session.readsDatesLowered());
  rank(hits);
  return results;
}

std::vector<KeywordResult> SqlStore::matchFilteredDocumentKeywords(WordList words,
                                                                   const SearchFilters& filters,
                                                                   bool* pruned) {
  std::vector<KeywordResult> results;
  if (pruned != nullptr) *pruned = false;
  if (words.empty()) return results;
  const auto filter = metadataFilter(filters);
  if (!filter) return results;
  // The results ranked whole, or what the pruning keeps of them where it keeps any.
  const auto ranked = [&] {
    if (pruned == nullptr || results.empty()) return std::move(results);
    auto kept = pruneKeywordResults(std::vector<std::string>(words.begin(), words.end()), results);
    if (kept.empty()) return std::move(results);
    *pruned = true;
    return kept;
  };

  // The candidates of the filters, in the order read and with the duplicates of a document of
  // several metadata rows, cut into batches of kBatch: the results are ranked batch by batch,
  // each batch's hits those of the documents it names.
  constexpr std::size_t kBatch = 100;
  std::vector<std::string> ids, accounts;
  {
    // One snapshot for the rows that can match and the candidates.
    const auto session = readSession();
    const keyword_store::Prepare prepare = [&](std::string_view sql) {
      return session.prepare(sql);
    };
    if (session.readsEveryRow()) {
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
      stmt->reset();
      // In the same snapshot, every row read once for all the batches.
      recountDocumentMatchesInBatches(ids, accounts, words, kBatch, results);
      return ranked();
    }
    const bool lowered = session.readsDatesLowered();
    const auto matches = vocabularyMatches(words);
    const auto rows = candidateDocumentRows(prepare, matches);
    if (!rows || rows->empty()) return results;
    // The cheaper side: the candidates' own rows while they are fewer than the rows that can
    // match; once they are more, those rows, each document then placed in the batches that
    // name it.
    std::vector<keyword_store::DocumentHit> hits;
    std::vector<std::pair<std::size_t, std::size_t>> placed;  // batch, hit
    // Each batch's hits, each once however often the batch names its document; with `pruned`
    // given, of each kind the pruning keeps, the exact hits of every batch first, where it
    // keeps any. Ranked apart, the hits of a kind keep the order they have among all of the
    // batch's.
    const auto rankPlaced = [&] {
      std::sort(placed.begin(), placed.end());
      placed.erase(std::unique(placed.begin(), placed.end()), placed.end());
      std::vector<PrunedHit> kinds;
      if (pruned != nullptr) {
        std::vector<std::uint8_t> heldByHit;
        heldByHit.reserve(hits.size() * words.size());
        for (const auto& hit : hits)
          keyword_store::appendHeldWords(hit.keywordText, words, heldByHit);
        std::vector<std::uint8_t> held;
        held.reserve(placed.size() * words.size());
        for (const auto& [batch, hit] : placed) {
          const auto row = heldByHit.begin() + static_cast<std::ptrdiff_t>(hit * words.size());
          held.insert(held.end(), row, row + static_cast<std::ptrdiff_t>(words.size()));
        }
        kinds = prunedHits(held, placed.size(), words.size());
        *pruned = std::any_of(kinds.begin(), kinds.end(),
                              [](PrunedHit k) { return k != PrunedHit::dropped; });
      }
      const auto rankBatches = [&](std::optional<PrunedHit> kind) {
        for (std::size_t run = 0; run < placed.size();) {
          std::size_t end = run;
          std::vector<keyword_store::DocumentHit> batch;
          for (; end < placed.size() && placed[end].first == placed[run].first; ++end) {
            if (!kind || kinds[end] == *kind) batch.push_back(hits[placed[end].second]);
          }
          keyword_store::rankDocumentHits(batch, words, results);
          run = end;
        }
      };
      if (pruned != nullptr && *pruned) {
        rankBatches(PrunedHit::exact);
        rankBatches(PrunedHit::rare);
      } else {
        results.reserve(placed.size());
        rankBatches(std::nullopt);
      }
    };
    // The rows the filters pass, from the full-text index and the index of times (while a
    // file of an earlier build is still to have that, its times are read from every row).
    std::optional<MatchedMetadata> matchedRows;
    const bool byTime = !filter->times.empty() && hasIndex(prepare, kMetadataByTime);
    if (!filter->matches.empty() || byTime) {
      // Read again only when the filters or the store changed since the last read of them:
      // a read of every row they pass, where a question asked again (a word typed more)
      // reads the same.
      const auto version = session.readerVersion();
      const auto key = passingKey(*filter, byTime);
      if (version && filterRows_.rows && filterRows_.key == key &&
          filterRows_.dataVersion == *version) {
        matchedRows = MatchedMetadata{filterRows_.rows, filterRows_.last, filterRows_.timesApplied};
      } else {
        matchedRows = matchedMetadata(prepare, *filter, byTime);
        if (version && matchedRows)
          filterRows_ = {key, *version, matchedRows->held, matchedRows->last,
                         matchedRows->timesApplied};
      }
      if (!matchedRows || matchedRows->rows().empty()) return results;
    }
    // Filters the indexes answer alone, passing more rows than can match: the hits are found
    // first and placed among the rowids the indexes give. The rows of no identity among them
    // are found through their own index; without it they are read in order, which only pays
    // where the filters pass much of the table.
    if (matchedRows && (filter->times.empty() || matchedRows->timesApplied) &&
        matchedRows->rows().size() > rows->size() &&
        (readsInOrder(matchedRows->rows().size(), matchedRows->last) ||
         hasIndex(prepare, kUnnamedMetadata))) {
      hits = keyword_store::documentHitsOfRows(prepare, words, matches, *rows, lowered, true);
      if (hits.empty()) return results;
      auto hitPlaces = placesAmongMatched(prepare, hits, matchedRows->rows(), kBatch);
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
      hits = keyword_store::documentHitsOfRows(prepare, words, matches, *rows, lowered);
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
  return ranked();
}

void SqlStore::recountDocumentMatches(WordList ids, WordList accounts, WordList words,
                                      std::vector<KeywordResult>& results) {
  if (words.empty() || ids.empty() || ids.size() != accounts.size()) return;
  const auto session = readSession();
  if (session.readsEveryRow()) {
    SqlValues values;
    appendPairs(values, ids, accounts);
    auto hits =
        keyword_store::everyDocumentHit([&](std::string_view sql) { return session.prepare(sql); },
                                        words, pairList("id", "account", ids.size()), values);
    keyword_store::rankDocumentHits(hits, words, results);
    return;
  }
  // The rows of the batch's documents, found through their identities instead of a scan.
  const auto rows = keyword_store::rowsOfPairsOf(
      session.prepare("SELECT row FROM DocumentKeywordRows WHERE account = ? AND id = ?"), accounts,
      ids);
  if (!rows || rows->empty()) return;
  SqlValues values;
  appendPairs(values, ids, accounts);
  auto stmt = session.prepare(keyword_store::candidateRowsWhere(
      keyword_store::rowidList("dk.id", *rows) + " AND " + pairList("dk.c0", "dk.c1", ids.size()),
      session.readsDatesLowered()));
  if (!stmt || !stmt->bind(values)) return;
  keyword_store::readDocumentHits([&](std::string_view sql) { return session.prepare(sql); }, *stmt,
                                  words, results, rows->size(), nullptr,
                                  session.readsDatesLowered());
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
  const auto session = readSession();
  const bool everyRow = session.readsEveryPieceRow();
  const bool lowered = session.readsDatesLowered();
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
    const auto rows = keyword_store::rowsOfPairsOf(
        session.prepare("SELECT row FROM ChunkKeywordRows WHERE account = ? AND metadata_id = ?"),
        accounts, ids);
    if (!rows || rows->empty()) return;
    // The rows are read as they are and grouped here; a row of values the grouped statement
    // below would compare otherwise (a piece id that is not an integer, keywords that are not
    // text) leaves the batch to it.
    {
      auto read =
          session.prepare("SELECT rowid, id, metadata_id, account, table_id, " +
                          keyword_store::keywordsAsSearched("keywords", lowered) +
                          " FROM ChunkKeywords WHERE " + keyword_store::rowidList("rowid", *rows));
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
    batchRows = "(SELECT id, metadata_id, account, table_id, " +
                keyword_store::keywordsAsSearched("keywords", lowered) +
                " AS keywords FROM ChunkKeywords WHERE " +
                keyword_store::rowidList("rowid", *rows) + " AND " +
                pairList("account", "metadata_id", ids.size()) + ")";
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
  return hasIndex([&](std::string_view sql) { return session.prepare(sql); }, "indexing_item");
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
  std::optional<ReadSession> session;
  if (!words.empty() && !ids.empty()) session.emplace(*this);
  if (session && session->readsEveryRow()) {
    // Before the upgrade of an earlier schema: one read of every row for all the batches
    // instead of one each, every batch ranked as its own recount ranks it.
    std::vector<keyword_store::DocumentHit> all = keyword_store::everyDocumentHit(
        [&](std::string_view sql) { return session->prepare(sql); }, words, "", {});
    session.reset();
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
      std::vector<keyword_store::DocumentHit> hits;
      for (const auto i : chosen) hits.push_back(all[i]);
      keyword_store::rankDocumentHits(hits, words, results);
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
