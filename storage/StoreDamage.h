// Noticing a damaged SQLite file and taking out what is damaged. A bad sector, a torn write or
// a stray write leaves a file whose pages no longer hold what SQLite wrote: a query then fails
// as "database disk image is malformed", or, worse, answers from garbage. These are the small
// pieces the stores and their background check share: a process-wide report of corruption met
// by any statement, the checks that find which tables are damaged, and the two ways out of a
// damaged table (dropped and made again) or file (moved aside, kept for the user, and a new one
// made in its place).
//
// Safe from any thread; the functions on a connection expect the caller to hold whatever lock
// guards that connection.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/SqlStore.h"

namespace quillfern {

// Called with the file of a connection on which SQLite reported damage. Runs on the thread
// that met it, possibly with a store's lock held: a listener only takes note.
using DamageListener = std::function<void(const std::filesystem::path& file)>;
std::uint64_t addDamageListener(DamageListener listener);
void removeDamageListener(std::uint64_t token);

// Tells the listeners when `rc` (a result of a call on `db`) says the file is damaged
// (SQLITE_CORRUPT, SQLITE_NOTADB, in any extended form). Returns whether it did.
bool reportIfDamaged(sqlite3* db, int rc);

// The tables with a damaged b-tree (their own or one of their indexes'), by the names the
// schema gives them (an FTS5 table's shadow tables by their own names). Empty when SQLite's
// quick check finds the file sound. Absent when the check itself could not run (no
// connection, the schema unreadable): the file is then to be treated as damaged whole.
std::optional<std::set<std::string>> damagedTables(sqlite3* db);

// FTS5's own check of one full-text table: its index against its content. False when it
// reports damage or fails.
bool fullTextTableIntact(sqlite3* db, std::string_view table);

// Drops the tables (and what belongs to them: indexes, an FTS5 or vec0 table's shadow
// tables). A table whose pages cannot be read cannot be dropped the usual way; it is then
// taken out of the schema and the file is vacuumed, which leaves its pages behind. False when
// neither worked for one of them.
bool dropDamagedTables(sqlite3* db, const std::vector<std::string>& tables);

// Whether SQLite itself calls the file damaged or no database when it reads its schema (and
// not busy, locked or out of reach, which a move aside would not mend).
bool databaseFileDamaged(const std::filesystem::path& file);

// Moves a database file and its companions ("-wal", "-shm", "-journal") aside, as
// "<name>.damaged-<n>" with the first free n, so that a new one can be made in its place while
// the user keeps the old one. The new name of the file; absent when it could not be moved.
std::optional<std::filesystem::path> moveDatabaseAside(const std::filesystem::path& file);

// The full-text tables of the main database, whose index FTS5 checks against their rows.
std::span<const std::string_view> fullTextTables();
// The table a schema name belongs to: a full-text table's shadow tables (name_data, ...) to it.
std::string owningTable(const std::string& name);

// The tables to make again, empty, for the damaged ones `damagedTables` named: a full-text
// table's shadow tables stand for the table, and damage to any keyword table or lookup table
// takes all of them, since each lookup row names a row of a keyword table. What exists nowhere
// else (the conversation history) is never among them; it goes to `kept` when given.
std::set<std::string> tablesToRebuild(const std::set<std::string>& damaged,
                                      std::set<std::string>* kept = nullptr);

// What openReplacingDamaged did to a damaged file before the store opened.
struct DamageAtOpen {
  std::filesystem::path movedAside;  // the damaged file's new name; empty: it stayed
  std::set<std::string> rebuilt;     // its tables made again, empty, in the file itself

  bool any() const { return !movedAside.empty() || !rebuilt.empty(); }
  // The pieces are gone: vectors stored for them answer for nothing.
  bool piecesLost() const { return !movedAside.empty() || rebuilt.contains("Indexing"); }
};

// SqlStore::open, for a file that may be damaged. A file SQLite cannot read at all (a damaged
// header, say) is moved aside and a new one made in its place. A file that cannot be set up
// because a table of it is damaged (the vocabulary, which every open reads) has its damaged
// tables made again, empty, and every crawled item marked for a new fetch; where that cannot
// be done, it is moved aside as well. Either is told in `damage`. Any other failure (a busy or
// locked file, a full disk, a newer schema) leaves the file where and as it is.
std::expected<std::shared_ptr<SqlStore>, StoreError> openReplacingDamaged(
    const std::filesystem::path& file, DamageAtOpen* damage,
    SqlStore::EarlierLayout earlier = SqlStore::EarlierLayout::RebuiltAtOpen);

}  // namespace quillfern
