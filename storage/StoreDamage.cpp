#include "storage/StoreDamage.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>

#include "platform/PrivateDatabase.h"
#include "storage/SqlStore.h"
#include "storage/StoreUtils.h"

namespace quillfern {
namespace {

// The full-text tables: their shadow tables (name_data, name_idx, ...) stand for them.
constexpr std::array<std::string_view, 5> kFullTextTables = {"DocumentKeywords", "DocumentMetadata",
                                                             "CalendarEntryKeywords",
                                                             "RecentEntries", "RecentClicks"};
// The keyword tables and the lookup tables that index them.
constexpr std::array<std::string_view, 12> kKeywordFamily = {
    "DocumentKeywords",         "DocumentMetadata",     "ChunkKeywords",
    "CalendarEntryKeywords",    "DocumentKeywordRows",  "DocumentKeywordTokens",
    "KeywordVocabulary",        "ChunkKeywordRows",     "DocumentMetadataRows",
    "CalendarEntryKeywordRows", "DocumentKeywordTimes", "DocumentKeywordPieces"};
// What exists nowhere else.
constexpr std::array<std::string_view, 2> kUserTables = {"ConversationHistory",
                                                         "RealtimeConversationList"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

struct DamageListeners {
  std::mutex mutex;
  std::map<std::uint64_t, DamageListener> listeners;
  std::uint64_t next = 1;
};

DamageListeners& damageListeners() {
  // Never destroyed: statements of stores that outlive static destruction may still report.
  static auto* listeners = new DamageListeners;
  return *listeners;
}

// Names in statements here come from the schema or from the stores' fixed lists; quoted
// anyway, so that no name can change what a statement does.
std::string quotedName(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

bool execOn(sqlite3* db, const std::string& sql) {
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  return rc == SQLITE_OK;
}

// SQLite's quick check of one table and its indexes; false when it finds anything or fails.
bool tableSound(sqlite3* db, const std::string& table) {
  sqlite3_stmt* stmt = nullptr;
  const std::string sql = "PRAGMA quick_check(" + quotedName(table) + ")";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return false;
  }
  int rc = sqlite3_step(stmt);
  const auto* first = rc == SQLITE_ROW ? sqlite3_column_text(stmt, 0) : nullptr;
  const bool ok = first != nullptr && std::string_view(reinterpret_cast<const char*>(first)) == "ok";
  if (ok) rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  return ok && rc == SQLITE_DONE;
}

// Takes the table and what belongs to it out of the schema, for a table whose pages cannot be
// read to be dropped.
bool unlinkFromSchema(sqlite3* db, const std::string& table) {
  sqlite3_stmt* version = nullptr;
  std::int64_t schemaVersion = 0;
  if (sqlite3_prepare_v2(db, "PRAGMA schema_version", -1, &version, nullptr) == SQLITE_OK &&
      sqlite3_step(version) == SQLITE_ROW)
    schemaVersion = sqlite3_column_int64(version, 0);
  sqlite3_finalize(version);
  if (!execOn(db, "PRAGMA writable_schema = ON")) return false;
  sqlite3_stmt* unlink = nullptr;
  bool ok = sqlite3_prepare_v2(db,
                               "DELETE FROM sqlite_schema WHERE tbl_name = ?1 OR tbl_name LIKE "
                               "replace(?1, '_', '\\_') || '\\_%' ESCAPE '\\'",
                               -1, &unlink, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_bind_text(unlink, 1, table.c_str(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    ok = sqlite3_step(unlink) == SQLITE_DONE;
  }
  sqlite3_finalize(unlink);
  // A new schema version makes every connection read the schema again.
  if (ok) ok = execOn(db, "PRAGMA schema_version = " + std::to_string(schemaVersion + 1));
  execOn(db, "PRAGMA writable_schema = OFF");
  return ok;
}

// A virtual table's own DROP has its module read its shadow tables, which fails on damaged
// ones (and sqlite-vec then leaves its error text behind): such a table is only unlinked.
bool virtualTable(sqlite3* db, const std::string& table) {
  sqlite3_stmt* stmt = nullptr;
  bool found = false;
  if (sqlite3_prepare_v2(db,
                         "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1 "
                         "AND sql LIKE 'CREATE VIRTUAL TABLE%'",
                         -1, &stmt, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(stmt, 1, table.c_str(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    found = sqlite3_step(stmt) == SQLITE_ROW;
  }
  sqlite3_finalize(stmt);
  return found;
}

bool damageCode(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// What a file's own check says of it.
enum class FileState {
  sound,    // SQLite finds nothing
  tables,   // damage in the tables named
  whole,    // damage it cannot place, or the check itself meets damage
  unknown,  // the check could not run (busy, locked, out of reach): nothing to go by
};

FileState inspectFile(sqlite3* db, std::set<std::string>& tables) {
  sqlite3_stmt* check = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &check, nullptr);
  bool ok = false;
  if (rc == SQLITE_OK) {
    std::size_t findings = 0;
    while ((rc = sqlite3_step(check)) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(check, 0);
      ok = findings++ == 0 && text != nullptr &&
           std::string_view(reinterpret_cast<const char*>(text)) == "ok";
    }
  }
  sqlite3_finalize(check);
  // A b-tree whose root page is garbage stops the whole check; each table alone tells which.
  if (rc != SQLITE_DONE && !damageCode(rc)) return FileState::unknown;
  if (rc == SQLITE_DONE && ok) return FileState::sound;
  auto damaged = damagedTables(db);
  if (!damaged || damaged->empty()) return FileState::whole;
  tables = std::move(*damaged);
  return FileState::tables;
}

// Opens the file as it is (never creating it) for a look or a repair; null when SQLite refuses.
sqlite3* openForRepair(const std::filesystem::path& file) {
  auto db = platform::openPrivateDatabase(file, SQLITE_OPEN_READWRITE);
  if (!db) return nullptr;
  sqlite3_busy_timeout(*db, SqlStore::kBusyTimeoutMs);
  return *db;
}

FileState inspectFile(const std::filesystem::path& file, std::set<std::string>& tables) {
  sqlite3* db = openForRepair(file);
  if (db == nullptr) return FileState::unknown;
  const auto state = inspectFile(db, tables);
  sqlite3_close_v2(db);
  return state;
}

// Drops the tables of a damaged file that its open cannot do without; the store's open makes
// them again, empty. False when one could not be taken out.
bool dropFromFile(const std::filesystem::path& file, const std::set<std::string>& tables) {
  sqlite3* db = openForRepair(file);
  if (db == nullptr) return false;
  const bool dropped = dropDamagedTables(db, {tables.begin(), tables.end()});
  sqlite3_close_v2(db);
  return dropped;
}

}  // namespace

std::uint64_t addDamageListener(DamageListener listener) {
  auto& all = damageListeners();
  std::lock_guard lock(all.mutex);
  const auto token = all.next++;
  all.listeners.emplace(token, std::move(listener));
  return token;
}

void removeDamageListener(std::uint64_t token) {
  auto& all = damageListeners();
  std::lock_guard lock(all.mutex);
  all.listeners.erase(token);
}

bool reportIfDamaged(sqlite3* db, int rc) {
  const int primary = rc & 0xff;
  if (db == nullptr || (primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB)) return false;
  const char* name = sqlite3_db_filename(db, "main");
  if (name == nullptr || *name == '\0') return true;  // a database in memory
  const std::filesystem::path file(name);
  std::vector<DamageListener> listeners;
  {
    auto& all = damageListeners();
    std::lock_guard lock(all.mutex);
    for (const auto& [token, listener] : all.listeners) listeners.push_back(listener);
  }
  for (const auto& listener : listeners) listener(file);
  return true;
}

std::optional<std::set<std::string>> damagedTables(sqlite3* db) {
  if (db == nullptr) return std::nullopt;
  sqlite3_stmt* check = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &check, nullptr) != SQLITE_OK) {
    sqlite3_finalize(check);
    return std::nullopt;
  }
  std::vector<std::string> findings;
  int rc;
  while ((rc = sqlite3_step(check)) == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(check, 0);
    findings.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
  }
  sqlite3_finalize(check);
  if (rc == SQLITE_DONE && findings.size() == 1 && findings.front() == "ok") return std::set<std::string>{};

  // The findings name pages, not tables: each table is checked on its own to tell which.
  sqlite3_stmt* schema = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_schema WHERE type = 'table' AND rootpage > 0",
                         -1, &schema, nullptr) != SQLITE_OK) {
    sqlite3_finalize(schema);
    return std::nullopt;
  }
  std::vector<std::string> tables;
  while ((rc = sqlite3_step(schema)) == SQLITE_ROW) {
    const auto* name = sqlite3_column_text(schema, 0);
    tables.emplace_back(name ? reinterpret_cast<const char*>(name) : "");
  }
  sqlite3_finalize(schema);
  if (rc != SQLITE_DONE) return std::nullopt;
  std::set<std::string> damaged;
  for (const auto& table : tables) {
    if (!tableSound(db, table)) damaged.insert(table);
  }
  // Damage outside every table (the free list, pages nobody owns) has no table to rebuild.
  if (damaged.empty()) return std::nullopt;
  return damaged;
}

bool fullTextTableIntact(sqlite3* db, std::string_view table) {
  if (db == nullptr) return false;
  const std::string name = quotedName(table);
  return execOn(db, "INSERT INTO " + name + "(" + name + ") VALUES('integrity-check')");
}

bool dropDamagedTables(sqlite3* db, const std::vector<std::string>& tables) {
  if (db == nullptr) return false;
  bool ok = true;
  bool unlinked = false;
  for (const auto& table : tables) {
    if (!virtualTable(db, table) && execOn(db, "DROP TABLE IF EXISTS " + quotedName(table))) {
      continue;
    }
    if (unlinkFromSchema(db, table)) {
      unlinked = true;
    } else {
      ok = false;
    }
  }
  // The unlinked tables' pages belong to nobody now: a vacuum writes the file again without
  // them. One that fails leaves them unused, which costs room and nothing else.
  if (unlinked) execOn(db, "VACUUM");
  return ok;
}

bool databaseFileDamaged(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    const int rc = db ? sqlite3_errcode(db) : SQLITE_CANTOPEN;
    sqlite3_close_v2(db);
    return (rc & 0xff) == SQLITE_NOTADB || (rc & 0xff) == SQLITE_CORRUPT;
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_schema", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
  return (rc & 0xff) == SQLITE_NOTADB || (rc & 0xff) == SQLITE_CORRUPT;
}

std::optional<std::filesystem::path> moveDatabaseAside(const std::filesystem::path& file) {
  std::error_code ec;
  for (int n = 1; n < 1000; ++n) {
    const std::filesystem::path aside = file.string() + ".damaged-" + std::to_string(n);
    if (std::filesystem::exists(aside, ec) || ec) continue;
    std::filesystem::rename(file, aside, ec);
    if (ec) return std::nullopt;
    for (const char* companion : {"-wal", "-shm", "-journal"}) {
      const std::filesystem::path from = file.string() + companion;
      if (std::filesystem::exists(from, ec)) std::filesystem::rename(from, aside.string() + companion, ec);
    }
    return aside;
  }
  return std::nullopt;
}

std::span<const std::string_view> fullTextTables() { return kFullTextTables; }

std::string owningTable(const std::string& name) {
  for (const auto table : kFullTextTables) {
    if (name.size() > table.size() && name.compare(0, table.size(), table) == 0 &&
        name[table.size()] == '_')
      return std::string(table);
  }
  return name;
}

std::set<std::string> tablesToRebuild(const std::set<std::string>& damaged,
                                      std::set<std::string>* kept) {
  std::set<std::string> rebuild;
  bool keywords = false;
  for (const auto& name : damaged) {
    const auto table = owningTable(name);
    if (among(kUserTables, table)) {
      if (kept != nullptr) kept->insert(table);
    } else if (among(kKeywordFamily, table)) {
      keywords = true;
    } else {
      rebuild.insert(table);
    }
  }
  if (keywords)
    for (const auto table : kKeywordFamily) rebuild.insert(std::string(table));
  return rebuild;
}

std::expected<std::shared_ptr<SqlStore>, StoreError> openReplacingDamaged(
    const std::filesystem::path& file, DamageAtOpen* damage, SqlStore::EarlierLayout earlier) {
  auto store = SqlStore::open(file, earlier);
  if (store) return store;
  const StoreError failure = store.error();
  if (failure == StoreError::NotADatabase) {
    if (!databaseFileDamaged(file)) return store;
  } else if (failure == StoreError::SetupFailed || failure == StoreError::UpgradeFailed) {
    // Set-up reads tables (the vocabulary, an earlier layout's keyword rows): a damaged one
    // fails it, at every start, until it is taken out.
    std::set<std::string> damaged;
    const auto state = inspectFile(file, damaged);
    if (state == FileState::sound || state == FileState::unknown) return store;
    const auto rebuild = tablesToRebuild(damaged);
    // Damage only in what is never made again (the conversation history) is not what failed
    // the set-up: the file stays.
    if (state == FileState::tables && rebuild.empty()) return store;
    if (state == FileState::tables && dropFromFile(file, rebuild)) {
      store = SqlStore::open(file, earlier);
      if (store) {
        // What the dropped tables held comes back with the next crawls.
        for (const auto table : StoreUtils::allTables) (*store)->flagRecrawl(table, "");
        if (damage != nullptr) damage->rebuilt = rebuild;
        return store;
      }
      std::set<std::string> left;
      const auto again = inspectFile(file, left);
      if (again == FileState::sound || again == FileState::unknown) return store;
    }
  } else {
    return store;
  }
  auto aside = moveDatabaseAside(file);
  if (!aside) return store;
  if (damage != nullptr) damage->movedAside = *aside;
  return SqlStore::open(file, earlier);
}

}  // namespace quillfern
