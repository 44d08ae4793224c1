#include "storage/StoreDamage.h"

#include <map>
#include <string_view>
#include <mutex>
#include <system_error>

#include "storage/SqlStore.h"

namespace quillfern {
namespace {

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
    if (execOn(db, "DROP TABLE IF EXISTS " + quotedName(table))) continue;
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

std::expected<std::shared_ptr<SqlStore>, StoreError> openReplacingDamaged(
    const std::filesystem::path& file, std::filesystem::path* movedAside,
    SqlStore::EarlierLayout earlier) {
  auto store = SqlStore::open(file, earlier);
  if (store || store.error() != StoreError::NotADatabase || !databaseFileDamaged(file))
    return store;
  auto aside = moveDatabaseAside(file);
  if (!aside) return store;
  if (movedAside != nullptr) *movedAside = *aside;
  return SqlStore::open(file, earlier);
}

}  // namespace quillfern
