// SqlStore: the lookup tables built again from the keyword rows, and the upgrade of a file of
// an earlier schema (see SqlStore::kSchemaVersion), both in steps of a bounded number of rows.
// At the open or for a repair the steps run in one savepoint; in the background each is a
// transaction of its own, so that a writer waits for one step at most, a quit ends the
// upgrade between two of them, and searches go through the lookup tables as soon as those are
// whole, before the rows' date keywords are lowered in place.
#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string>

#include "storage/FuzzyMatch.h"
#include "storage/KeywordIndexerDates.h"
#include "storage/SqlStore.h"
#include "storage/SqlStoreKeywordsDetail.h"
#include "storage/StoreValues.h"

namespace quillfern {

namespace {

constexpr int64_t kNoRow = std::numeric_limits<int64_t>::min();

// The tables a rebuild fills: emptied first, so that it starts from nothing whatever a file
// held. The time stamps are read from the metadata until they are kept again.
constexpr std::string_view kRebuiltLookupTables[] = {
    "DocumentKeywordRows",  "DocumentKeywordTokens",    "KeywordVocabulary",   "ChunkKeywordRows",
    "DocumentMetadataRows", "CalendarEntryKeywordRows", "DocumentKeywordTimes"};

// The identity lookups in the order a rebuild fills them: those the searches of documents
// need (the metadata rows', which give the time stamps, and the document rows', before their
// tokens), then the others, which the searches of pieces and the writes need.
constexpr std::string_view kDocumentIdentities[] = {"DocumentMetadataRows", "DocumentKeywordRows"};
constexpr std::string_view kOtherIdentities[] = {"ChunkKeywordRows", "CalendarEntryKeywordRows"};

// The rowids of a group_concat of integers.
std::vector<int64_t> rowidsOf(std::string_view list) {
  std::vector<int64_t> rows;
  while (!list.empty()) {
    int64_t row = 0;
    const auto [end, error] = std::from_chars(list.data(), list.data() + list.size(), row);
    if (error != std::errc()) break;
    rows.push_back(row);
    list.remove_prefix(static_cast<std::size_t>(end - list.data()));
    if (!list.empty()) list.remove_prefix(1);  // the comma
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Calls `fn` with each token a row is found by, as lookupTokens gives them but unsorted and
// not made distinct, as views into the text (or of the marker " "): a rebuild reads every
// row's, most of them known already.
template <class Fn>
void forEachLookupToken(std::string_view text, Fn fn) {
  if (!tokensAreSpaceRuns(text)) {
    fn(std::string_view(" "));
    return;
  }
  for (std::size_t start = 0;;) {
    const auto space = text.find(' ', start);
    if (space == std::string_view::npos) {
      fn(text.substr(start));
      return;
    }
    fn(text.substr(start, space - start));
    start = space + 1;
  }
}

// The last rowid of a step, read by `last` (the rowids after its bound parameter, ordered,
// offset to the step's end): the step ends there, or at the table's end (`more` false).
struct StepEnd {
  int64_t through = 0;
  bool more = false;
};
std::optional<StepEnd> stepEnd(Statement& last, int64_t after) {
  if (!last.bind(SqlValues{after})) return std::nullopt;
  const auto step = last.step();
  if (step == Statement::Step::Failed) return std::nullopt;
  const bool more = step == Statement::Step::Row;
  const StepEnd end{more ? last.int64(0) : std::numeric_limits<int64_t>::max(), more};
  last.reset();
  return end;
}

}  // namespace

namespace keyword_store {

// The time stamps of the document keyword rows, as fillKeywordTimes and a rebuild's steps
// keep them: a statement whose read ends in a WHERE clause, on the rows `dk`.
std::string keywordTimesFill() {
  return "INSERT INTO DocumentKeywordTimes(row, newest) SELECT dk.id, " +
         newestOfDocument("dk.c1", "dk.c0") +
         " FROM DocumentKeywords_content dk WHERE NOT EXISTS (SELECT 1 FROM DocumentKeywordPieces "
         "p WHERE p.row = dk.id)";
}

}  // namespace keyword_store

bool SqlStore::rebuildLookupTokensStep(const Guard& guard, keyword_store::LookupRebuild& r) {
  // The rows' tokens as the upgrade will store them: read lowered now, so that the lookup
  // tables can be built before the rows are lowered in place.
  const auto asStored = [&](std::string_view stored) {
    return r.lowering != nullptr ? keyword_store::withLowerDateKeywords(stored, *r.lowering)
                                 : std::nullopt;
  };
  auto read = prepare(guard,
                      "SELECT id, c4 FROM DocumentKeywords_content WHERE id > ? ORDER BY "
                      "id LIMIT " +
                          std::to_string(r.rows));
  auto text = prepare(guard, "SELECT c4 FROM DocumentKeywords_content WHERE id = ?");
  if (!read || !text || !read->bind(SqlValues{r.after})) return false;
  std::vector<std::pair<std::string, int64_t>> postings;
  std::vector<std::string> words;  // new to the vocabulary
  const auto add = [&](std::string_view token) {
    if (token == " " || r.vocabulary.find(token) != r.vocabulary.end()) return;
    r.vocabulary.emplace(token);
    words.emplace_back(token);
  };
  int64_t seen = 0;
  Statement::Step step;
  // The step's rows, read as they come; what they give is written once the read is done.
  while ((step = read->step()) == Statement::Step::Row) {
    ++seen;
    const int64_t row = read->int64(0);
    r.after = row;
    const auto group = r.groupOf.find(row);
    if (group == r.groupOf.end()) {
      // A document of one row is found through the index for the tokens it finds.
      const auto lowered = asStored(read->textView(1));
      forEachLookupToken(lowered ? std::string_view(*lowered) : read->textView(1),
                         [&](std::string_view token) {
                           add(token);
                           if (token == " " || !keyword_store::foundByFullTextIndex(token))
                             postings.emplace_back(token, row);
                         });
      continue;
    }
    // A search must read every row of a document it reads (a document of several rows is
    // recounted from one of them), so such a document's rows are each found by the tokens of
    // all of them. It is posted whole at its first row, the others of which may lie beyond
    // this step.
    auto& members = r.groups[group->second];
    if (members.empty()) continue;
    std::vector<std::string> all;
    for (const int64_t member : members) {
      std::string memberText;
      if (member == row) {
        memberText = read->text(1);
      } else {
        text->reset();
        if (!text->bind(SqlValues{member})) return false;
        const auto found = text->step();
        if (found == Statement::Step::Row) memberText = text->text(0);
        text->reset();
        if (found == Statement::Step::Failed) return false;
      }
      if (auto lowered = asStored(memberText)) memberText = std::move(*lowered);
      auto own = keyword_store::lookupTokens(memberText);
      all.insert(all.end(), own.begin(), own.end());
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    for (const auto& token : all) add(token);
    for (const int64_t member : members) {
      for (const auto& token : all) postings.emplace_back(token, member);
    }
    members.clear();
  }
  read->reset();
  if (step != Statement::Step::Done) return false;
  // In key order, so that each insert lands beside the last; each once.
  std::sort(postings.begin(), postings.end());
  postings.erase(std::unique(postings.begin(), postings.end()), postings.end());
  auto posting =
      prepare(guard, "INSERT OR IGNORE INTO DocumentKeywordTokens(token, row) VALUES (?, ?)");
  auto word = prepare(guard, "INSERT OR IGNORE INTO KeywordVocabulary(token) VALUES (?)");
  if (!posting || !word) return false;
  for (const auto& [token, row] : postings) {
    posting->reset();
    if (!posting->bind(SqlValues{token, row}) || !posting->run()) return false;
  }
  std::sort(words.begin(), words.end());
  for (const auto& token : words) {
    word->reset();
    if (!word->bind(SqlValues{token}) || !word->run()) return false;
  }
  if (seen < r.rows) {
    r.phase = keyword_store::LookupRebuild::Phase::times;
    r.after = kNoRow;
  }
  return true;
}

bool SqlStore::rebuildLookupStep(const Guard& guard, keyword_store::LookupRebuild& r) {
  using Phase = keyword_store::LookupRebuild::Phase;
  switch (r.phase) {
    case Phase::clear:
      for (const auto table : kRebuiltLookupTables) {
        if (!run(guard, "DELETE FROM " + std::string(table), {})) return false;
      }
      r.phase = Phase::documentRows;
      return true;
    case Phase::groups:
      // The documents of several rows, grouped as the searches group rows: those of an
      // identity read in the order of its lookup table, those without one from the rows.
      for (const char* sql :
           {"SELECT group_concat(row) FROM DocumentKeywordRows GROUP BY account, id HAVING "
            "count(*) > 1",
            "SELECT group_concat(id) FROM DocumentKeywords_content WHERE c0 IS NULL OR c1 IS NULL "
            "GROUP BY c0, c1 HAVING count(*) > 1"}) {
        auto stmt = prepare(guard, sql);
        if (!stmt) return false;
        Statement::Step step;
        while ((step = stmt->step()) == Statement::Step::Row) {
          auto rows = rowidsOf(stmt->textView(0));
          for (const int64_t row : rows) r.groupOf.emplace(row, r.groups.size());
          r.groups.push_back(std::move(rows));
        }
        stmt->reset();
        if (step != Statement::Step::Done) return false;
      }
      r.phase = Phase::tokens;
      r.after = kNoRow;
      return true;
    case Phase::tokens:
      return rebuildLookupTokensStep(guard, r);
    case Phase::documentRows:
    case Phase::pieceRows: {
      const auto& tables = r.phase == Phase::documentRows ? kDocumentIdentities : kOtherIdentities;
      if (r.identity >= std::size(tables)) {
        r.phase = r.phase == Phase::documentRows ? Phase::groups : Phase::done;
        r.identity = 0;
        r.after = kNoRow;
        return true;
      }
      const auto& lookup = *std::find_if(
          std::begin(keyword_store::kIdentityLookups), std::end(keyword_store::kIdentityLookups),
          [&](const keyword_store::IdentityLookup& l) { return l.table == tables[r.identity]; });
      const std::string rowid(lookup.rowid);
      // The rows up to the last of this step, which the read of its rowid bounds.
      auto last = prepare(guard, "SELECT " + rowid + " FROM " + std::string(lookup.source) +
                                     " WHERE " + rowid + " > ? ORDER BY " + rowid +
                                     " LIMIT 1 OFFSET " + std::to_string(4 * r.rows - 1));
      const auto end = last ? stepEnd(*last, r.after) : std::nullopt;
      if (!end) return false;
      if (!run(guard, std::string(lookup.fill) + " AND " + rowid + " > ?1 AND " + rowid + " <= ?2",
               {r.after, end->through}))
        return false;
      r.after = end->through;
      if (!end->more) {
        ++r.identity;
        r.after = kNoRow;
      }
      return true;
    }
    case Phase::times: {
      // Read from the metadata rows' lookup table, which is whole by now.
      auto last =
          prepare(guard,
                  "SELECT id FROM DocumentKeywords_content WHERE id > ? ORDER BY id LIMIT 1 "
                  "OFFSET " +
                      std::to_string(4 * r.rows - 1));
      const auto end = last ? stepEnd(*last, r.after) : std::nullopt;
      if (!end) return false;
      if (!run(guard, keyword_store::keywordTimesFill() + " AND dk.id > ?1 AND dk.id <= ?2",
               {r.after, end->through}))
        return false;
      r.after = end->through;
      if (!end->more) {
        r.phase = Phase::pieceRows;
        r.after = kNoRow;
      }
      return true;
    }
    case Phase::done:
      return true;
  }
  return false;
}

bool SqlStore::rebuildKeywordLookup() {
  auto guard = lock();
  // A file of an earlier schema is upgraded whole: its lookup tables are built from its rows
  // with their date keywords lowered, and then the rows are lowered too.
  const bool earlier = earlierSchema_.load();
  const bool built = inSavepoint(guard, [&] {
    return (!earlier || lowerDateKeywords(guard, monthNames_).has_value()) &&
           rebuildKeywordLookup(guard);
  });
  if (!built || !loadVocabulary(guard)) return false;
  everyRowSearches_ = false;
  everyPieceRowSearches_ = false;
  earlierSchema_ = false;
  return true;
}

bool SqlStore::rebuildKeywordLookup(const Guard& guard, const keyword_store::MonthNames* lowering) {
  return inSavepoint(guard, [&] {
    keyword_store::LookupRebuild rebuild;
    rebuild.lowering = lowering;
    rebuild.rows = rowsPerUpgradeStep_.load();
    while (rebuild.phase != keyword_store::LookupRebuild::Phase::done) {
      if (!rebuildLookupStep(guard, rebuild)) return false;
    }
    return run(guard, "PRAGMA user_version = " + std::to_string(kSchemaVersion), {});
  });
}

bool SqlStore::lowerDateKeywordsStep(const Guard& guard, keyword_store::DateLowering& lowering) {
  // Earlier builds appended them as the locale writes the month names; only that tail of a
  // row is touched, named by the months of the user's locale, so no other keyword changes.
  constexpr std::string_view kTables[] = {"DocumentKeywords", "ChunkKeywords"};
  if (lowering.table >= std::size(kTables) || lowering.months == nullptr) {
    lowering.table = std::size(kTables);
    return true;
  }
  const std::string name(kTables[lowering.table]);
  const int64_t slice = lowering.table == 0 ? lowering.rows : 4 * lowering.rows;
  auto read = prepare(guard, "SELECT rowid, keywords FROM " + name +
                                 " WHERE rowid > ? ORDER BY rowid LIMIT " + std::to_string(slice));
  auto write = prepare(guard, "UPDATE " + name + " SET keywords = ? WHERE rowid = ?");
  if (!read || !write || !read->bind(SqlValues{lowering.after})) return false;
  // Read whole first, so that no read stays open while its rows change.
  std::vector<std::pair<int64_t, std::string>> lowered;
  Statement::Step step;
  int64_t seen = 0;
  while ((step = read->step()) == Statement::Step::Row) {
    ++seen;
    lowering.after = read->int64(0);
    if (read->isNull(1)) continue;
    if (auto text = keyword_store::withLowerDateKeywords(read->textView(1), *lowering.months))
      lowered.emplace_back(lowering.after, std::move(*text));
  }
  read->reset();
  if (step != Statement::Step::Done) return false;
  lowering.changed = lowering.changed || !lowered.empty();
  if (lowering.write) {
    for (const auto& [row, text] : lowered) {
      write->reset();
      if (!write->bind(SqlValues{text, row}) || !write->run()) return false;
    }
  }
  if (seen < slice) {
    ++lowering.table;
    lowering.after = kNoRow;
  }
  return true;
}

std::optional<bool> SqlStore::lowerDateKeywords(const Guard& guard,
                                                const keyword_store::MonthNames& months) {
  keyword_store::DateLowering lowering;
  lowering.months = &months;
  lowering.rows = rowsPerUpgradeStep_.load();
  while (lowering.table < 2) {
    if (!lowerDateKeywordsStep(guard, lowering)) return std::nullopt;
  }
  return lowering.changed;
}

bool SqlStore::upgradeEarlierSchemaInSteps(
    const std::function<void(std::string_view)>& beforeCommit, std::stop_token stop) {
  // Each step under the lock, in a transaction of its own. It ends the upgrade when a stop
  // was asked for, a statement failed (the step is rolled back) or the file was upgraded
  // meanwhile (by rebuildKeywordLookup, which a repair calls once it has made the keyword
  // tables again).
  enum class Outcome { stepped, failed, upgraded };
  const auto inStep = [&](const std::function<bool(const Guard&)>& body,
                          const std::function<void(const Guard&)>& afterCommit = {}) {
    if (stop.stop_requested()) return Outcome::failed;
    auto guard = lock();
    if (!earlierSchema_.load()) return Outcome::upgraded;
    if (!inSavepoint(guard, [&] {
          if (!body(guard)) return false;
          if (beforeCommit) beforeCommit(kEarlierSchemaStep);
          return true;
        }))
      return Outcome::failed;
    if (afterCommit) afterCommit(guard);
    return Outcome::stepped;
  };
  const int64_t rows = rowsPerUpgradeStep_.load();

  int64_t version = 0;
  {
    auto guard = lock();
    if (!earlierSchema_.load()) return true;
    const auto found = integers(guard, "PRAGMA user_version", {});
    if (!found || found->size() != 1) return false;
    version = found->front();
    // Upgraded by a try whose vocabulary read failed: only that is left.
    if (version >= kDatesLoweredVersion) {
      if (!loadVocabulary(guard)) return false;
      everyRowSearches_ = false;
      everyPieceRowSearches_ = false;
      earlierSchema_ = false;
      return true;
    }
  }
  // A file of 1 to 3 has its lookup tables, which stand unless a row's date keywords change:
  // only then are they built again. One that lacks them is built again whatever its rows.
  bool rebuild = version == 0;
  if (!rebuild) {
    keyword_store::DateLowering scan;
    scan.months = &monthNames_;
    scan.rows = rows;
    scan.write = false;
    while (scan.table < 2 && !scan.changed) {
      if (stop.stop_requested()) return false;
      auto guard = lock();
      if (!earlierSchema_.load()) return true;
      if (!lowerDateKeywordsStep(guard, scan)) return false;
    }
    rebuild = scan.changed;
  }
  if (!rebuild) {
    bool loaded = false;
    const auto outcome = inStep(
        [&](const Guard& guard) {
          return version < 3
                     ? dropUnusedVocabulary(guard)
                     : run(guard, "PRAGMA user_version = " + std::to_string(kDatesLoweredVersion),
                           {});
        },
        [&](const Guard& guard) {
          // The searches of every row go on until the vocabulary the lookups need is in
          // memory; a next try finds the schema upgraded and reads it again.
          loaded = loadVocabulary(guard);
          if (!loaded) return;
          everyRowSearches_ = false;
          everyPieceRowSearches_ = false;
          earlierSchema_ = false;
        });
    return outcome == Outcome::upgraded || (outcome == Outcome::stepped && loaded);
  }

  // The lookup tables, built anew: a try before this one in this process may have let
  // searches go through them, so those are sent back to every row first, and no search that
  // chose the lookup tables before is left to read them while they are emptied.
  const bool documentsThrough = !everyRowSearches_.exchange(true);
  if (!everyPieceRowSearches_.exchange(true) || documentsThrough) awaitReadSessions();
  keyword_store::LookupRebuild lookups;
  lookups.lowering = &monthNames_;
  lookups.rows = rows;
  using Phase = keyword_store::LookupRebuild::Phase;
  while (lookups.phase != Phase::done) {
    bool loaded = true;
    const auto outcome =
        inStep([&](const Guard& guard) { return rebuildLookupStep(guard, lookups); },
               [&](const Guard& guard) {
                 // From here the searches read the lookup tables, the rows' date keywords still
                 // read lowered: those of documents once the tables they need are whole and the
                 // vocabulary is read from them (a row's time stamp is read from the metadata
                 // until it is kept), and those of pieces at the end.
                 if (lookups.phase >= Phase::times && everyRowSearches_.load()) {
                   loaded = loadVocabulary(guard);
                   if (loaded) everyRowSearches_ = false;
                 }
                 if (lookups.phase == Phase::done) everyPieceRowSearches_ = false;
               });
    if (outcome != Outcome::stepped) return outcome == Outcome::upgraded;
    if (!loaded) return false;
  }

  // The rows themselves, lowered as the lookup tables read them.
  keyword_store::DateLowering lowering;
  lowering.months = &monthNames_;
  lowering.rows = rows;
  while (lowering.table < 2) {
    const auto outcome =
        inStep([&](const Guard& guard) { return lowerDateKeywordsStep(guard, lowering); });
    if (outcome != Outcome::stepped) return outcome == Outcome::upgraded;
  }
  // Then the schema: the rows are what this build writes, and keyword writes may begin.
  const auto outcome = inStep(
      [&](const Guard& guard) {
        return run(guard, "PRAGMA user_version = " + std::to_string(kSchemaVersion), {});
      },
      [&](const Guard&) { earlierSchema_ = false; });
  return outcome != Outcome::failed;
}

}  // namespace quillfern
