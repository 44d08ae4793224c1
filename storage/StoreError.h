// Why the main database (or a conversation's database) could not be opened, and what a
// migration that could not be applied reports.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// A few words for the log.
constexpr std::string_view describe(StoreError error) {
  switch (error) {
    case StoreError::NoCachesDirectory:
      return "no folder for it";
    case StoreError::OpenFailed:
      return "SQLite refused the file";
    case StoreError::NotADatabase:
      return "not a readable database";
    case StoreError::NewerSchema:
      return "written by a newer build";
    case StoreError::SetupFailed:
      return "it could not be set up";
    case StoreError::UpgradeFailed:
      return "it could not be upgraded";
  }
  return "unknown error";
}

// A migration statement that failed for another reason than finding its change made.
struct MigrationFailure {
  int64_t build = 0;
  std::string statement;
  std::string message;  // SQLite's

  bool operator==(const MigrationFailure&) const = default;
};

}  // namespace quillfern
