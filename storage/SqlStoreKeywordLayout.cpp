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

}  // namespace keyword_store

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
        if (auto text = keyword_store::withLowerDateKeywords(read->text(1), months))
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
  const auto indexes = metadataIndexes();
  const auto found = std::find_if(indexes.begin(), indexes.end(),
                                  [&](const NamedIndex& index) { return index.name == name; });
  const NamedIndex* metadataIndex = found == indexes.end() ? nullptr : &*found;
  bool rebuilt = false;
  if (name == kEarlierSchemaStep) {
    rebuilt = finishEarlierSchema(guard, beforeCommit);
  } else if (name == kRowsBySourceName || name == kPiecesByItemName || metadataIndex) {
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
        std::erase_if(groupTokens, [](const std::string& t) {
          return t != " " && keyword_store::foundByFullTextIndex(t);
        });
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
      auto tokens = keyword_store::lookupTokens(stmt->text(3));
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

}  // namespace quillfern
