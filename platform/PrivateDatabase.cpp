#include "platform/PrivateDatabase.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <string>

namespace quillfern::platform {

bool makeDatabasePrivate(const std::filesystem::path& file) {
  static constexpr std::array<const char*, 4> kSuffixes = {"", "-wal", "-shm", "-journal"};
  bool allPrivate = true;
  for (const char* suffix : kSuffixes) {
    const std::string name = file.string() + suffix;
    if (::chmod(name.c_str(), S_IRUSR | S_IWUSR) != 0 && errno != ENOENT) allPrivate = false;
  }
  return allPrivate;
}

std::expected<sqlite3*, int> openPrivateDatabase(const std::filesystem::path& file, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite may hand back a handle even when the open fails; it must be closed.
    sqlite3_close_v2(db);
    return std::unexpected(rc);
  }
  // A read-only connection creates nothing, and the writer that made the files narrowed them.
  if ((flags & SQLITE_OPEN_READWRITE) != 0) (void)makeDatabasePrivate(file);
  return db;
}

}  // namespace quillfern::platform
