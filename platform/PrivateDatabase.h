// Opening an SQLite database that only its user can read. The databases hold file names,
// keywords and sealed text, so they are kept as private as the settings file: the database and
// the files SQLite keeps beside it ("-wal", "-shm", "-journal") get mode 0600.
//
// SQLite creates a new database with the process's default mode (0644 under the usual umask)
// and gives its companion files the mode the database has when it makes them. So the database
// is narrowed at once after the open, before anything is written: the journal files it makes
// later inherit 0600, and companions left by an earlier build are narrowed too. Narrowing the
// umask around the open instead would change the mode of every file that other threads create
// meanwhile.
#pragma once

#include <sqlite3.h>

#include <expected>
#include <filesystem>

namespace quillfern::platform {

// sqlite3_open_v2 with `flags`, then, when the flags allow writing, the database and its
// companion files present are set to 0600. The error is SQLite's result code; no handle is
// left open then. A file system that keeps no modes does not fail the open.
std::expected<sqlite3*, int> openPrivateDatabase(const std::filesystem::path& file, int flags);

// Sets the database and its companion files that exist to 0600; false when one of them that
// exists could not be changed.
bool makeDatabasePrivate(const std::filesystem::path& file);

}  // namespace quillfern::platform
