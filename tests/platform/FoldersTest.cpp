/*
 * Checks where the application's folders lie, how tightly their modes are set, and when a
 * remembered folder still counts as the same one. The folder tests point the environment variables
 * into a temporary directory before calling the lookups, so the real home is not touched. Modes
 * are read back from the file system, and bookmarks are tried against folders that are moved,
 * replaced or linked.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/FolderBookmark.h"
#include "platform/PrivateFolders.h"
#include "platform/XdgFolders.h"
#include "tests/fixtures/ScopedEnv.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern::platform {
namespace {

namespace fs = std::filesystem;

using test::ScopedEnv;

// The structure starts zeroed, so a path that cannot be read gives mode 0 and fails a comparison
// with 0700. A link is followed to its target.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(XdgFolders, OurFoldersAreCreatedUnderTheVariablesOrTheHomeDefaults) {
  test::TempDir dir;
  ScopedEnv env;
  env.set("HOME", (dir / "home").string());
  env.set("XDG_CACHE_HOME", (dir / "cache").string());
  // A relative path must be ignored as the XDG rules ask, and below an empty variable must count
  // as unset. Data, config and state therefore all fall back to the home defaults, each for a
  // different reason.
  env.set("XDG_DATA_HOME", "relative/ignored");
  env.set("XDG_CONFIG_HOME", std::nullopt);
  env.set("XDG_STATE_HOME", "");
  const struct {
    const char* name;
    std::expected<fs::path, std::error_code> (*get)();
    fs::path expected;
  } kCases[] = {
      {"cache", cacheFolder, dir / "cache/quillfern"},
      {"data", dataFolder, dir / "home/.local/share/quillfern"},
      {"config", configFolder, dir / "home/.config/quillfern"},
      {"state", stateFolder, dir / "home/.local/state/quillfern"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Nothing below the temporary directory exists yet, so the call has to make the missing
    // parents as well.
    auto folder = c.get();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, c.expected);
    EXPECT_TRUE(fs::is_directory(*folder));
    EXPECT_EQ(modeOf(*folder), 0700u);
  }
}

TEST(XdgFolders, DocumentsComeFromTheVariableThenUserDirsThenHome) {
  test::TempDir dir;
  ScopedEnv env;
  env.set("HOME", (dir / "home").string());
  env.set("XDG_CONFIG_HOME", (dir / "config").string());
  env.set("XDG_DOCUMENTS_DIR", std::nullopt);
  EXPECT_EQ(*documentsFolder(), dir / "home/Documents");

  fs::create_directories(dir / "config");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next lookup reads it. The $HOME inside the value has to be expanded.
  std::ofstream(dir / "config/user-dirs.dirs")
      << "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
  EXPECT_EQ(*documentsFolder(), dir / "home/Dokumente");
  EXPECT_TRUE(fs::is_directory(dir / "home/Dokumente"));

  // The user-dirs file is still there, which shows that the variable wins over it.
  env.set("XDG_DOCUMENTS_DIR", (dir / "docs").string());
  EXPECT_EQ(*documentsFolder(), dir / "docs");
}

TEST(XdgFolders, RuntimeFolderFallsBackToAPrivateFolderOfOurs) {
  test::TempDir dir;
  ScopedEnv env;
  env.set("TMPDIR", dir.path().string());
  env.set("XDG_RUNTIME_DIR", (dir / "runtime").string());
  fs::create_directories(dir / "runtime");
  EXPECT_EQ(*runtimeFolder(), dir / "runtime");

  env.set("XDG_RUNTIME_DIR", std::nullopt);
  // The user id in the name keeps users who share one temporary folder apart.
  const fs::path fallback = dir / ("quillfern-runtime-" + std::to_string(getuid()));
  auto folder = runtimeFolder();
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, fallback);
  EXPECT_EQ(modeOf(fallback), 0700u);

  chmod(fallback.c_str(), 0777);  // widened by someone: narrowed again
  ASSERT_TRUE(runtimeFolder());
  EXPECT_EQ(modeOf(fallback), 0700u);

  // The link leads to a real folder of the same user, so a check that followed links would accept
  // it.
  fs::remove(fallback);
  fs::create_symlink(dir / "runtime", fallback);  // a link planted in its place is refused
  EXPECT_FALSE(runtimeFolder());
}

TEST(PrivateFolders, OurFoldersAndTheirFilesAreNarrowedAtStartAndLinksLeftAlone) {
  test::TempDir dir;
  ScopedEnv env;
  env.set("HOME", (dir / "home").string());
  for (const char* variable : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
    env.set(variable, (dir / variable).string());
  // As an earlier build or a wide umask left them.
  const fs::path config = dir / "XDG_CONFIG_HOME/quillfern", cache = dir / "XDG_CACHE_HOME/quillfern";
  fs::create_directories(config);
  fs::create_directories(cache / "conversations");
  const fs::path outside = dir / "outside.txt";
  for (const auto& file : {config / "settings.json", cache / "quillfern.db",
                           cache / "conversations/one.db", outside})
    std::ofstream(file) << "x";
  fs::create_symlink(outside, cache / "link.txt");
  // Modes are set explicitly because those given at creation depend on the umask of whoever runs
  // the test.
  for (const auto& path : {config, cache, cache / "conversations"}) ::chmod(path.c_str(), 0755);
  for (const auto& path : {config / "settings.json", cache / "quillfern.db",
                           cache / "conversations/one.db", outside})
    ::chmod(path.c_str(), 0644);
  ::chmod((cache / "conversations/one.db").c_str(), 0400);  // never widened

  // Narrowing takes bits away and adds none: 0755 becomes 0700, 0644 becomes 0600 and 0400 stays.
  // The data folder in the table was not made above, so it must exist with mode 0700 after this
  // call.
  EXPECT_TRUE(narrowOwnFolders().empty());
  const struct {
    fs::path path;
    unsigned mode;
  } kCases[] = {
      {config, 0700},
      {cache, 0700},
      {cache / "conversations", 0700},
      {config / "settings.json", 0600},
      {cache / "quillfern.db", 0600},
      {cache / "conversations/one.db", 0400},
      {outside, 0644},  // reached only through a link
      {dir / "XDG_DATA_HOME/quillfern", 0700},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(modeOf(c.path), c.mode);
  }
  // A folder that does not exist gives the same empty result as a successful run.
  EXPECT_TRUE(narrowFolderToOwner(dir / "missing").empty());
}

TEST(FolderBookmark, ResolvesWhileTheSameFolderStandsAtThePath) {
  test::TempDir dir;
  fs::create_directories(dir / "granted");
  // The roundabout path must be stored in its canonical form, so that later comparisons do not
  // depend on how it was typed.
  auto bookmark = FolderBookmark::create(dir / "granted/../granted");
  ASSERT_TRUE(bookmark);
  EXPECT_EQ(bookmark->path, fs::canonical(dir / "granted").string());
  auto parsed = FolderBookmark::parse(bookmark->serialize());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, *bookmark);
  EXPECT_EQ(parsed->resolve(), fs::canonical(dir / "granted"));

  // Renamed away and another folder made under the old name.
  fs::rename(dir / "granted", dir / "moved");
  EXPECT_EQ(parsed->resolve().error(), BookmarkError::notFound);
  // The first folder was renamed rather than deleted, so it still holds its inode and the new one
  // cannot be given the same number by chance.
  fs::create_directories(dir / "granted");
  EXPECT_EQ(parsed->resolve().error(), BookmarkError::replaced);
  fs::remove(dir / "granted");
  // The link leads back to the very folder that was bookmarked, yet it must count as replaced:
  // what stands at the path is now a link.
  fs::create_directory_symlink(dir / "moved", dir / "granted");
  EXPECT_EQ(parsed->resolve().error(), BookmarkError::replaced);
  // Removes the link itself; the folder it points to stays.
  fs::remove(dir / "granted");
  std::ofstream(dir / "granted") << "a file";
  EXPECT_EQ(parsed->resolve().error(), BookmarkError::notAFolder);
}

TEST(FolderBookmark, RefusesFilesMissingPathsAndForeignBytes) {
  test::TempDir dir;
  std::ofstream(dir / "file") << "x";
  EXPECT_EQ(FolderBookmark::create(dir / "file").error(), BookmarkError::notAFolder);
  EXPECT_EQ(FolderBookmark::create(dir / "absent").error(), BookmarkError::notFound);
  // Besides bytes that are not JSON, this covers JSON of the wrong shape, a relative path, a
  // negative device number and missing fields. Each must give an error and not a partly filled
  // bookmark.
  for (std::string bad : {"", "not json", "[]", R"({"path":"rel","device":1,"inode":2})",
                          R"({"path":"/x","device":-1,"inode":2})", R"({"path":"/x"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(FolderBookmark::parse(Bytes(bad.begin(), bad.end())).error(),
              BookmarkError::unreadable);
  }
}

}  // namespace
}  // namespace quillfern::platform
