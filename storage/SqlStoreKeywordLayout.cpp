// SqlStore: the layout of the keyword tables and their lookup tables, and the upgrade of a
// file an earlier build wrote: its date keywords lowered, its lookup tables and time stamps
// made, and each table or index whose statement differs from this build's made again.
#include <algorithm>
#include <iterator>
#include <limits>
#include <unordered_set>

#include "platform/UnicodeText.h"
#include "storage/FuzzyMatch.h"
#include "storage/KeywordIndexerDates.h"
#include "storage/SqlStore.h"
#include "storage/SqlStoreKeywordsDetail.h"
#include "storage/StoreValues.h"

namespace quillfern {

namespace {

// foundByFullTextIndex's test in SQL, for the migration that drops the postings the index answers
// for.
constexpr std::string_view kFoundByFullTextIndexSql = "token GLOB '*[0-9A-Za-z]*'";

}  // namespace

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

}  // namespace

namespace keyword_store {

// The locale's month names whose date keywords an earlier build may have written otherwise
// than in lower case: a month whose names are lower case already has nothing to lower.
MonthNames lowerableMonthNames() {
  MonthNames months;
  for (auto& [full, abbreviated] : monthNamePairs()) {
    MonthName m{full, abbreviated, platform::toLowerText(full), platform::toLowerText(abbreviated)};
    if (m.lowerFull != m.full || m.lowerAbbreviated != m.abbreviated)
      months.push_back(std::move(m));
  }
  return months;
}

// The text with its trailing date keywords (day, full and abbreviated month name, year) in
// lower case; absent when it ends otherwise or they are lower case already. The last four
// tokens (as splitKeywords gives them) are found from the end, so that a text that ends
// otherwise is passed over without being split or copied: every search of a file still to be
// upgraded reads its rows through this.
std::optional<std::string> withLowerDateKeywords(std::string_view text, const MonthNames& months) {
  if (months.empty()) return std::nullopt;
  // The space before `end`; none when there is none.
  const auto spaceBefore = [&](std::size_t end) {
    return end == 0 ? std::string_view::npos : text.rfind(' ', end - 1);
  };
  const std::size_t beforeYear = spaceBefore(text.size());
  if (beforeYear == std::string_view::npos || !allDigits(text.substr(beforeYear + 1)))
    return std::nullopt;
  const std::size_t beforeAbbreviated = spaceBefore(beforeYear);
  if (beforeAbbreviated == std::string_view::npos) return std::nullopt;
  const std::size_t beforeFull = spaceBefore(beforeAbbreviated);
  if (beforeFull == std::string_view::npos) return std::nullopt;
  const auto fullName = text.substr(beforeFull + 1, beforeAbbreviated - beforeFull - 1);
  const auto abbreviatedName =
      text.substr(beforeAbbreviated + 1, beforeYear - beforeAbbreviated - 1);
  const auto month = std::find_if(months.begin(), months.end(), [&](const MonthName& m) {
    return m.full == fullName && m.abbreviated == abbreviatedName;
  });
  if (month == months.end()) return std::nullopt;
  const std::size_t beforeDay = spaceBefore(beforeFull);
  const std::size_t day = beforeDay == std::string_view::npos ? 0 : beforeDay + 1;
  if (!allDigits(text.substr(day, beforeFull - day))) return std::nullopt;
  std::string out;
  out.reserve(text.size() - fullName.size() - abbreviatedName.size() + month->lowerFull.size() +
              month->lowerAbbreviated.size());
  out.append(text.substr(0, beforeFull + 1))
      .append(month->lowerFull)
      .append(" ")
      .append(month->lowerAbbreviated)
      .append(text.substr(beforeYear));
  return out;
}

}  // namespace keyword_store

bool SqlStore::dropIndexedPostings(const Guard& guard) {
  // Only single-row documents: the rows of a document of several rows stay listed under
  // every token of all of them, so that a search reads the document whole.
  return run(guard,
             "DELETE FROM DocumentKeywordTokens WHERE " + std::string(kFoundByFullTextIndexSql) +
                 " AND row IN (SELECT min(row) FROM DocumentKeywordRows GROUP BY account, id "
                 "HAVING count(*) = 1)",
             {});
}

bool SqlStore::upgradeEarlierSchema(const Guard& guard, int64_t version,
                                    const std::function<void(std::string_view)>& beforeCommit) {
  const auto months = keyword_store::lowerableMonthNames();
  return inSavepoint(guard, [&] {
    const auto lowered = lowerDateKeywords(guard, months);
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

namespace {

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
  const std::string named = std::string(" ").append(table).append("(");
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
  for (const auto& lookup : keyword_store::kIdentityLookups) {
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
  // The metadata's indexes come with its table when that is built again.
  const bool metadataRebuilt =
      std::find(tables.begin(), tables.end(), "DocumentMetadata") != tables.end();
  for (const auto& index : metadataIndexes()) {
    if (!metadataRebuilt && !storedStatement(client_, index.name)) tables.emplace_back(index.name);
  }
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
    if (table == kEarlierSchemaStep) {
      if (!upgradeEarlierSchemaInSteps(beforeEachCommit, stop)) return false;
      // An upgraded schema may leave the time stamps still to be kept.
      tables = tablesOfEarlierLayout();
      continue;
    }
    {
      // The lock for one table at a time, so that a writer waits for one table at most.
      auto guard = lock();
      if (!rebuildTableOfEarlierLayout(guard, table, beforeEachCommit)) return false;
    }
    tables.erase(tables.begin());
  }
  return true;
}

bool SqlStore::rebuildTableOfEarlierLayout(
    const Guard& guard, std::string_view name,
    const std::function<void(std::string_view)>& beforeCommit) {
  const std::string table(name);
  using keyword_store::kIdentityLookups;
  const auto lookup =
      std::find_if(std::begin(kIdentityLookups), std::end(kIdentityLookups),
                   [&](const keyword_store::IdentityLookup& l) { return l.table == name; });
  const auto indexes = metadataIndexes();
  const auto found = std::find_if(indexes.begin(), indexes.end(),
                                  [&](const NamedIndex& index) { return index.name == name; });
  const NamedIndex* metadataIndex = found == indexes.end() ? nullptr : &*found;
  bool rebuilt = false;
  if (name == kRowsBySourceName || name == kPiecesByItemName || metadataIndex) {
    // An index dropped or made, in one statement.
    const std::string sql = metadataIndex                ? std::string(metadataIndex->create)
                            : name == kPiecesByItemName ? std::string(piecesByItemIndex())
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
      // The table's indexes went with it.
      if (name == "DocumentMetadata") {
        for (const auto& index : metadataIndexes()) {
          if (!run(guard, index.create, {})) return false;
        }
      }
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

}  // namespace quillfern
