/*
 * Exercises UserData as a settings store kept in one JSON file, from typed reads and writes to
 * damage on disk. Several instances, threads and forked processes work on the same file, and no
 * write may be lost between them. The failure tests check both the returned error and that the
 * values stored before are still there. Each test works in its own temporary folder, apart from
 * the one that looks up the standard path.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <limits>
#include <set>
#include <thread>

#include "runtime/UserData.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

TEST(UserDataSettings, ValuesSurviveARestartOfTheStore) {
  test::TempDir dir;
  const auto file = dir / "settings.json";
  {
    // The inner scope destroys this instance before the second one opens the file, so the reads
    // below can't be served from a live object.
    UserData data(file);
    ASSERT_TRUE(data.setBool("canCrawlImages", true));
    ASSERT_TRUE(data.setInt("maxFileSize", 50));
    ASSERT_TRUE(data.setDouble("crawlPauseTime", 1700000000.25));
    ASSERT_TRUE(data.setString("useEncryption", "enabled"));
    ASSERT_TRUE(data.setStringList("quillfern_access_paths", {"/a", "/ü"}));
    ASSERT_TRUE(data.setData("blob", Bytes{0, 1, 255}));
    ASSERT_TRUE(data.setJson("configuredServices", nlohmann::json::array({{{"id", "X"}}})));
  }
  UserData again(file);  // no instance left: this one reads the file
  EXPECT_EQ(again.getBool("canCrawlImages"), true);
  EXPECT_EQ(again.getInt("maxFileSize"), 50);
  EXPECT_EQ(again.getDouble("crawlPauseTime"), 1700000000.25);
  EXPECT_EQ(again.getString("useEncryption"), "enabled");
  EXPECT_EQ(again.getStringList("quillfern_access_paths"), (std::vector<std::string>{"/a", "/ü"}));
  EXPECT_EQ(again.getData("blob"), (Bytes{0, 1, 255}));
  EXPECT_EQ(again.getJson("configuredServices")->at(0).at("id"), "X");
}

TEST(UserDataSettings, WrongKindReadsGiveNothing) {
  test::TempDir dir;
  UserData data(dir / "settings.json");
  ASSERT_TRUE(data.setString("s", "1"));
  ASSERT_TRUE(data.setInt("i", 3));
  ASSERT_TRUE(data.setDouble("d", 1.5));
  ASSERT_TRUE(data.setBool("b", true));
  ASSERT_TRUE(data.setJson("mixed", nlohmann::json::array({"a", 1})));
  // An object with a "$data" member whose value is a number must not pass for stored bytes;
  // getData has to check the inner type too.
  ASSERT_TRUE(data.setJson("fake", nlohmann::json{{"$data", 5}}));

  EXPECT_EQ(data.getInt("s"), std::nullopt);
  EXPECT_EQ(data.getBool("s"), std::nullopt);
  EXPECT_EQ(data.getString("i"), std::nullopt);
  EXPECT_EQ(data.getBool("i"), std::nullopt);
  EXPECT_EQ(data.getInt("d"), std::nullopt);  // 1.5 is not an integer
  EXPECT_EQ(data.getDouble("i"), 3.0);        // an integer is a fine double
  EXPECT_EQ(data.getInt("b"), std::nullopt);
  EXPECT_EQ(data.getStringList("mixed"), std::nullopt);
  EXPECT_EQ(data.getData("fake"), std::nullopt);
  EXPECT_EQ(data.getData("s"), std::nullopt);
  EXPECT_EQ(data.getString("absent"), std::nullopt);
  EXPECT_FALSE(data.contains("absent"));
  EXPECT_TRUE(data.contains("mixed"));
}

TEST(UserDataSettings, UnstorableValuesAreRefusedAndChangeNothing) {
  test::TempDir dir;
  UserData data(dir / "settings.json");
  ASSERT_TRUE(data.setDouble("d", 2.0));
  EXPECT_EQ(data.setDouble("d", std::nan("")).error(), SettingsError::invalidValue);
  EXPECT_EQ(data.setDouble("d", std::numeric_limits<double>::infinity()).error(),
            SettingsError::invalidValue);
  // JSON has no NaN, so the check must reach values nested inside an object and not just a
  // top-level double.
  EXPECT_EQ(data.setJson("j", nlohmann::json{{"x", std::nan("")}}).error(),
            SettingsError::invalidValue);
  // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so this text can't be written as JSON.
  EXPECT_EQ(data.setString("s", "\xff\xfe").error(), SettingsError::invalidValue);
  // The refused writes to "d" must leave the earlier 2.0 in place.
  EXPECT_EQ(data.getDouble("d"), 2.0);
  EXPECT_FALSE(data.contains("j"));
  EXPECT_FALSE(data.contains("s"));
}

TEST(UserDataSettings, InstancesOnOneFileShareValuesAndCallbacksSeeChangedKeysOnly) {
  test::TempDir dir;
  UserData writer(dir / "settings.json");
  UserData reader(dir / "settings.json");
  std::vector<std::string> all;
  std::vector<std::string> one;
  // An empty key subscribes to changes of every key; a named key, as below, gets its own changes
  // only.
  reader.addChangeCallback("", [&](const std::string& key) { all.push_back(key); });
  const auto token =
      reader.addChangeCallback("b", [&](const std::string& key) { one.push_back(key); });
  ASSERT_TRUE(writer.setInt("a", 1));
  ASSERT_TRUE(writer.setInt("b", 2));
  ASSERT_TRUE(writer.setInt("b", 2));  // unchanged: no callback
  ASSERT_TRUE(writer.remove("a"));
  ASSERT_TRUE(writer.remove("a"));  // already gone: no callback
  EXPECT_EQ(reader.getInt("b"), 2);
  // Read straight after the writes without waiting, so callbacks must have run by the time a write
  // returns. Five calls give three entries: the repeated setInt and the second remove changed
  // nothing.
  EXPECT_EQ(all, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(one, (std::vector<std::string>{"b"}));
  reader.removeChangeCallback(token);
  // Still a real change, so "one" staying at a single entry shows that the token ended its
  // subscription.
  ASSERT_TRUE(writer.setInt("b", 3));
  EXPECT_EQ(one.size(), 1u);
}

TEST(UserDataSettings, ConcurrentThreadsLoseNoWrite) {
  test::TempDir dir;
  const auto file = dir / "settings.json";
  {
    // A jthread joins when destroyed, so the end of this scope waits for all writers before the
    // results are read.
    std::vector<std::jthread> writers;
    for (int t = 0; t < 4; ++t)
      writers.emplace_back([&, t] {
        // Each thread opens its own instance, so the protection has to work across objects on one
        // file and not just within one object.
        UserData data(file);
        for (int i = 0; i < 25; ++i) {
          ASSERT_TRUE(data.setInt("t" + std::to_string(t) + "_" + std::to_string(i), i));
          // A read-modify-write of one shared counter must not lose increments either.
          ASSERT_TRUE(data.update([](SettingsValues& v) -> SettingsResult {
            v.setInt("counter", v.getInt("counter").value_or(0) + 1);
            return {};
          }));
        }
      });
  }
  UserData data(file);
  // 4 threads times 25 increments. A plain getInt followed by setInt could let two threads read
  // the same old number, which is why the counter goes through update.
  EXPECT_EQ(data.getInt("counter"), 100);
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 25; ++i)
      EXPECT_EQ(data.getInt("t" + std::to_string(t) + "_" + std::to_string(i)), i);
}

TEST(UserDataSettings, ConcurrentProcessesLoseNoWrite) {
  test::TempDir dir;
  const auto file = dir / "settings.json";
  UserData parent(file);
  ASSERT_TRUE(parent.setInt("counter", 0));
  std::vector<pid_t> children;
  for (int c = 0; c < 3; ++c) {
    // Forking after the first write gives each child an already filled copy of the store.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child has a copy of the parent's store; its cache must not hide the others' writes.
      bool ok = true;
      for (int i = 0; i < 20; ++i)
        ok = ok && parent
                       .update([](SettingsValues& v) -> SettingsResult {
                         v.setInt("counter", v.getInt("counter").value_or(0) + 1);
                         return {};
                       })
                       .has_value();
      // _exit ends the child without running destructors of the copied objects, such as the
      // TempDir the parent still uses, and without going on through the test. The exit code
      // carries the result, since a failed expectation in the child would not reach the parent.
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(parent.update([](SettingsValues& v) -> SettingsResult {
      v.setInt("counter", v.getInt("counter").value_or(0) + 1);
      return {};
    }));
  for (pid_t pid : children) {
    int status = 0;
    // Waiting for each child makes sure its increments are finished before the final count.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // 3 children times 20 plus the parent's own 20 makes 80.
  EXPECT_EQ(parent.getInt("counter"), 80);  // the parent also sees the children's writes
}

TEST(UserDataSettings, ACorruptFileReadsEmptyAndIsKeptAsideOnTheNextWrite) {
  test::TempDir dir;
  const auto file = dir / "settings.json";
  {
    std::ofstream out(file);
    out << "{\"maxFileSize\": 5,";  // cut short
  }
  UserData data(file);
  // Cut-off JSON counts as a whole as unreadable: even the complete "maxFileSize" entry at its
  // start is not recovered.
  EXPECT_FALSE(data.contains("maxFileSize"));
  ASSERT_TRUE(data.setInt("maxCrawlAge", 6));
  EXPECT_EQ(data.getInt("maxCrawlAge"), 6);
  // The damaged text is moved aside byte for byte, so the write that starts a fresh file does not
  // destroy it.
  std::ifstream kept(dir / "settings.json.corrupt");
  std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{\"maxFileSize\": 5,");
}

// Reads the whole file in binary mode, so the comparison is on exact bytes; a file that can't be
// opened gives an empty string.
std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The writer is recursive: a file nested deeper than settings ever are is refused on read, as
// an unreadable one is, instead of crashing the first write.
TEST(UserDataSettings, AFileNestedTooDeepIsRefusedAndKeptAside) {
  // Makes an array nested depth levels. The object around it adds one more, so nested(63) reaches
  // 64 levels, the deepest accepted, and nested(64) reaches 65 and is refused.
  const auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
  };
  const struct {
    const char* name;
    // The last row is only one level deep: its 500 brackets, an escaped quote and a brace all sit
    // inside a string. A depth count that ignored strings or took the escaped quote for the end
    // would refuse it.
    std::string text;
    bool readable;
  } kCases[] = {
      {"50,000 deep", "{\"deep\": " + nested(50'000) + "}", false},
      {"one past the limit", "{\"deep\": " + nested(64) + "}", false},
      {"at the limit", "{\"deep\": " + nested(63) + "}", true},
      {"brackets inside a text", "{\"deep\": \"" + std::string(500, '[') + "\\\"{\"}", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto file = dir / "settings.json";
    std::ofstream(file) << c.text;
    UserData data(file);
    EXPECT_EQ(data.contains("deep"), c.readable);
    ASSERT_TRUE(data.setInt("maxCrawlAge", 6));
    EXPECT_EQ(data.getInt("maxCrawlAge"), 6);
    // Checked again after the write: a readable "deep" must survive the rewrite, and a refused one
    // must not come back.
    EXPECT_EQ(data.contains("deep"), c.readable);
    EXPECT_EQ(std::filesystem::exists(dir / "settings.json.corrupt"), !c.readable);
    if (!c.readable) {
      EXPECT_EQ(slurp(dir / "settings.json.corrupt"), c.text);
    }
  }
}

// A writer killed between writing its temporary file and the rename leaves the file behind;
// opening the settings removes such files, and only those.
TEST(UserDataSettings, StaleTemporaryFilesAreRemovedOnOpen) {
  test::TempDir dir;
  const auto file = dir / "settings.json";
  std::ofstream(file) << R"({"kept": 1})";
  // The first two names are leftovers of this settings file. The others come close, by another
  // base name, another suffix or a longer extension, and must stay.
  for (const char* name : {"settings.json.tmp-4242-17", "settings.json.tmp-1-2",
                           "other.json.tmp-1-2", "settings.json.corrupt", "settings.jsonx"})
    std::ofstream(dir / name) << "{";
  UserData data(file);
  EXPECT_EQ(data.getInt("kept"), 1);
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    left.insert(entry.path().filename().string());
  // The test never creates settings.json.lock; the store adds it by itself.
  EXPECT_EQ(left,
            (std::set<std::string>{"settings.json", "settings.json.lock", "other.json.tmp-1-2",
                                   "settings.json.corrupt", "settings.jsonx"}));
}

// The file holds the install identifier and account data: readable by its owner alone, also
// under a permissive umask and after it was replaced.
TEST(UserDataSettings, TheFileIsTheOwnersAlone) {
  test::TempDir dir;
  const auto file = dir / "settings.json";
  // With a umask of 0 the system strips no permission bits, so a mode of 0600 can only come from
  // the store. The old mask is put back before the first ASSERT, which would leave the test early
  // and the process with the wrong mask.
  const mode_t saved = ::umask(0);
  UserData data(file);
  const bool first = static_cast<bool>(data.setInt("a", 1));
  // The second write replaces an existing file, which must not bring wider permissions with it.
  const bool second = static_cast<bool>(data.setInt("a", 2));
  ::umask(saved);
  ASSERT_TRUE(first && second);
  for (const auto& path : {file, dir / "settings.json.lock"}) {
    SCOPED_TRACE(path.string());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST(UserDataSettings, AFullDiskFailsTheWriteAndKeepsTheStoredFile) {
  test::TempDir dir;
  const auto file = dir / "settings.json";
  UserData data(file);
  ASSERT_TRUE(data.setInt("kept", 1));
  // The size limit applies to a whole process and its hard value can't normally be raised again,
  // so it is set in a child.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A file size limit makes every write past a few bytes fail, as a full disk does.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16, 16};
    setrlimit(RLIMIT_FSIZE, &limit);
    const auto result = data.setString("big", std::string(4096, 'x'));
    // The failed value must not linger in memory either: the child's own store has to answer as if
    // the write had never been tried.
    const bool ok = !result && result.error() == SettingsError::writeFailed &&
                    !data.contains("big") && data.getInt("kept") == 1;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The parent has no limit and looks at the same file, so this checks what the failed write left
  // on disk.
  EXPECT_EQ(data.getInt("kept"), 1);
  EXPECT_FALSE(data.contains("big"));
  // No temporary file is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
}

TEST(UserDataSettings, APathThatIsAFolderIsNeverReplaced) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "sub");
  UserData blocked(dir / "sub");
  // Replacing the path by a rename or removing it first must not cost the user a folder; the write
  // has to fail instead.
  EXPECT_EQ(blocked.setInt("x", 1).error(), SettingsError::writeFailed);
  EXPECT_FALSE(blocked.contains("x"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "sub"));
}

TEST(UserDataSettings, StandardFileIsInTheConfigFolder) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // GTEST_SKIP returns from the test, so the path below is never built from a null pointer.
  if (config == nullptr) GTEST_SKIP() << "runs inside test.sh";
  EXPECT_EQ(UserData::standardFile(),
            std::filesystem::path(config) / "quillfern" / "settings.json");
}

}  // namespace
}  // namespace quillfern
