// Why the main database (or a conversation's database) could not be opened, and what a
// migration that could not be applied reports.
#pragma once

#include <cstdint>
#include <string>

namespace quillfern {

enum class StoreError {
  NoCachesDirectory,  // no folder to put the file in
  OpenFailed,         // SQLite refused to open or create the file
  NotADatabase,       // the file is damaged or not a database; it is left as it is
  NewerSchema,        // written by a later build whose schema this one does not know
  SetupFailed,        // the connection could not be set up (busy time-out, SQL functions)
  UpgradeFailed,      // an earlier build's file could not be given the tables this build
                      // needs (a full disk, an I/O error); it is left as it was
};

// A migration statement that failed for another reason than finding its change made.
struct MigrationFailure {
  int64_t build = 0;
  std::string statement;
  std::string message;  // SQLite's

  bool operator==(const MigrationFailure&) const = default;
};

}  // namespace quillfern
