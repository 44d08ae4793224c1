// The main SQLite database: crawl state of every source kind, the Indexing table of sealed
// text pieces, conversation history, recent items and the FTS5 keyword tables.
//
// One read-write connection serves every thread. Each operation holds the store's lock
// from its first prepare to its last finalize, so a multi-statement operation (and above
// all the one explicit transaction, the recent-entries replacement) never takes in a
// statement of another thread. Every value reaches SQLite as a bound parameter; statement
// texts are built only from fixed pieces, table names of StoreUtils and integers the
// system computes.
//
// Operations report failure only through their results: a read that fails yields nothing,
// a write or delete that fails reports false.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/SqlValue.h"
#include "storage/Statement.h"
#include "storage/StoreError.h"

namespace quillfern {

class SqlStore {
 public:
  static constexpr std::string_view DB_FILE_NAME = "quillfern.db";
  static constexpr int kBusyTimeoutMs = 5000;

  // Opens the file read-write (created when missing) and a second read-only connection,
  // creates every missing table and registers levenshtein on both. A failing read-only
  // open leaves the store working without it.
  static std::expected<std::shared_ptr<SqlStore>, StoreError> open(
      const std::filesystem::path& file);
  // A store without a connection: every read yields nothing, every write reports false.
  // What a process carries on with when its database cannot be opened.
  static std::shared_ptr<SqlStore> disconnected();

  SqlStore(const SqlStore&) = delete;
  SqlStore& operator=(const SqlStore&) = delete;
  ~SqlStore();

  // The file the store was opened on; absent for a disconnected store.
  const std::optional<std::filesystem::path>& databasePath() const { return path_; }
  bool isOpen() const { return client_ != nullptr; }
  bool hasEventQueryClient() const { return eventQueryClient_ != nullptr; }

  // The 22 schema statements in the order they run (21 tables and one index).
  static std::span<const std::string_view> schema();

  // Schema upkeep. A statement that fails (an existing column, a missing table) is
  // skipped and the caller goes on; the result says whether it ran.
  bool createTable(std::string_view statement);
  bool dropTable(std::string_view name);
  void createTables();
  void dropAllTables();
  // Registers levenshtein on the read-write connection again (after a rebuild).
  bool registerLevenshteinFunction();
  // Runs the migrations whose build k satisfies fromBuild <= k <= toBuild, in ascending
  // order of k, each statement once; failing statements are skipped.
  void runMigrations(int64_t fromBuild, int64_t toBuild);

  // Generic runners for callers with statements of their own.
  // One step; true when the statement is done.
  bool execute(std::string_view sql, const SqlValues& values = {});
  // The first column of every row as text; NULL and empty values are left out.
  std::vector<std::string> queryStrings(std::string_view sql, const SqlValues& values = {});
  // Hands every row to `onRow` until it returns false or the rows end; false when the
  // statement could not be prepared or a step failed. `onRow` runs under the store's lock
  // and must not call the store.
  bool queryRows(std::string_view sql, const SqlValues& values,
                 const std::function<bool(const Statement&)>& onRow);

 private:
  using Guard = std::unique_lock<std::mutex>;

  SqlStore(std::optional<std::filesystem::path> path, sqlite3* client, sqlite3* eventQueryClient);

  Guard lock() const { return Guard(mutex_); }
  // The helpers below expect the caller to hold the lock; the guard argument proves it.
  std::optional<Statement> prepare(const Guard&, std::string_view sql) const;
  bool run(const Guard&, std::string_view sql, const SqlValues& values) const;

  std::optional<std::filesystem::path> path_;
  sqlite3* client_ = nullptr;            // the read-write connection; every statement runs here
  sqlite3* eventQueryClient_ = nullptr;  // read-only; no operation runs statements on it
  mutable std::mutex mutex_;             // held for the whole of each operation
};

}  // namespace quillfern
