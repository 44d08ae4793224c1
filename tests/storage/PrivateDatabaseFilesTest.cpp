// The main database and the files SQLite keeps beside it are readable by the user alone, under
// the usual umask: a new file, the files an earlier build left readable by everyone, and the
// first start on a machine without any folder of ours.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "platform/XdgFolders.h"
#include "storage/SqlStore.h"
#include "tests/fixtures/ScopedEnv.h"
#include "tests/fixtures/ScopedUmask.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

namespace fs = std::filesystem;

// File name -> permission bits, for every file in `folder`.
std::map<std::string, unsigned> modesIn(const fs::path& folder) {
  std::map<std::string, unsigned> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) == 0)
      out[entry.path().filename().string()] = st.st_mode & 0777;
  }
  return out;
}

// What a build that left its files readable by everyone left behind: a database holding one
// skipped folder, and the empty write-ahead log and index of its last run.
void leaveReadableFiles(const fs::path& file) {
  {
    auto store = SqlStore::open(file);
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE((*store)->execute("INSERT INTO LocalSkipDirectories(name) VALUES ('kept')"));
  }
  std::ofstream(file.string() + "-wal", std::ios::binary);
  std::ofstream(file.string() + "-shm", std::ios::binary);
  for (const char* suffix : {"", "-wal", "-shm"})
    fs::permissions(file.string() + suffix, fs::perms(0644));
}

TEST(PrivateDatabaseFiles, TheDatabaseAndItsJournalFilesAreTheUsersAlone) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> before;
    std::size_t skipped;  // rows the database holds after the open
  } kCases[] = {
      {"a new database", [](const fs::path&) {}, 0},
      {"files an earlier build left readable", leaveReadableFiles, 1},
  };
  const test::ScopedUmask usual(022);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto file = dir / "quillfern.db";
    c.before(file);
    auto store = SqlStore::open(file);
    ASSERT_TRUE(store.has_value());
    // A write, so that the log and its index are in use while the files are looked at.
    ASSERT_TRUE((*store)->execute("INSERT INTO RealtimeConversationList(id) VALUES ('A')"));
    EXPECT_EQ((*store)->queryStrings("SELECT name FROM LocalSkipDirectories").size(), c.skipped);
    const std::map<std::string, unsigned> expected = {
        {"quillfern.db", 0600}, {"quillfern.db-wal", 0600}, {"quillfern.db-shm", 0600}};
    EXPECT_EQ(modesIn(dir.path()), expected);
  }
}

TEST(PrivateDatabaseFiles, AFirstStartMakesTheFolderAndTheMainDatabaseTheUsersAlone) {
  test::TempDir home;
  test::ScopedEnv env;
  env.set("XDG_CACHE_HOME", (home / "cache").string());
  const test::ScopedUmask usual(022);
  auto store = SqlStore::openMain();
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE((*store)->execute("INSERT INTO RealtimeConversationList(id) VALUES ('A')"));
  const auto folder = home / "cache" / "quillfern";
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::map<std::string, unsigned> expected = {
      {"quillfern.db", 0600}, {"quillfern.db-wal", 0600}, {"quillfern.db-shm", 0600}};
  EXPECT_EQ(modesIn(folder), expected);
}

}  // namespace
}  // namespace quillfern
