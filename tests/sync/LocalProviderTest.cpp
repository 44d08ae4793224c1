// The local-folders connector on real folders, a real database and the parsers in process: what
// the walk takes and leaves, folders it cannot list, granted folders that empty, vanish or
// cannot be read, files that change, links, a file that parses for long, and removing one
// granted folder among several.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "core/EventPayloads.h"
#include "platform/FolderBookmark.h"
#include "runtime/SealedText.h"
#include "storage/SearchHelpers.h"
#include "storage/StoreValues.h"
#include "tests/fixtures/Eventually.h"
#include "tests/fixtures/ImageFixture.h"
#include "tests/fixtures/ZipFixture.h"
#include "tests/sync/HubFixture.h"

namespace quillfern {
namespace {

using test::writeFile;

// Lets root meet file permissions on this thread (capabilities are per thread), so that a
// folder without rights cannot be listed here either; undone when it goes.
class WithoutFileCapabilities {
 public:
  WithoutFileCapabilities() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    if (::geteuid() != 0 || syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    dropped_ = syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutFileCapabilities() {
    if (dropped_) syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
};

class LocalProviderTest : public test::HubFixture {
 protected:
  void SetUp() override { provider = std::make_shared<LocalProvider>(store, llm, localOptions()); }

  // Grants the folders as the chooser would and links them to the local account.
  void grant(const std::vector<std::filesystem::path>& folders) {
    provider->handleLocalPathSelection(folders);
    linkLocal(provider->dirPaths());
  }
  // A crawl that is due: the stamp of the last one lies beyond the default frequency.
  void crawl() {
    clock->advance(1801);
    provider->crawl();
  }

  std::optional<LocalFileEntry> row(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return store->getLocalFile(LocalProvider::fileIdentity(st.st_dev, st.st_ino));
  }
  std::vector<std::string> rowNames() {
    auto names = store->queryStrings("SELECT name FROM LocalFile");
    std::sort(names.begin(), names.end());
    return names;
  }
  // The opened text of every stored piece of a file's row id.
  std::string storedText(const std::string& id) {
    std::string text;
    for (const auto& content :
         store->queryStrings("SELECT content FROM Indexing WHERE metadata_id = ?", {id}))
      text += openText(content, ContentKey::none());
    return text;
  }
  int count(const std::string& sql, const std::string& value) {
    return static_cast<int>(store->queryStrings(sql, {value}).size());
  }

  // The words of the vocabulary on disk, and those the keyword rows hold, sorted.
  std::vector<std::string> vocabulary() {
    return store->queryStrings("SELECT token FROM KeywordVocabulary ORDER BY 1");
  }
  std::vector<std::string> wordsOfRows() {
    std::set<std::string> words;
    for (const auto& text : store->queryStrings("SELECT keywords FROM DocumentKeywords")) {
      for (auto& w : splitKeywords(text)) {
        if (!w.empty()) words.insert(std::move(w));
      }
    }
    return {words.begin(), words.end()};
  }
  int rowsOf(const std::string& table) {
    return std::stoi(store->queryStrings("SELECT count(*) FROM " + table).front());
  }
  bool findable(const std::string& word) {
    return !indexer->searchDocuments(word, SearchFilters{}).empty();
  }

  // Collects the texts of every alert raised.
  void watchAlerts() {
    alertWatch = makeEventReceiver<events::NewAlert>();
    alertWatch->onChange([this] {
      std::lock_guard lock(alertsMutex);
      raised.push_back(alertWatch->payload().alertText);
    });
    hub.addObserver(alertWatch, alertWatch->eventName());
  }
  int alertsStartingWith(const std::string& prefix) {
    std::lock_guard lock(alertsMutex);
    return static_cast<int>(std::count_if(raised.begin(), raised.end(), [&](const auto& text) {
      return text.rfind(prefix, 0) == 0;
    }));
  }

  // Rewrites every stored grant as made on a volume other than the one its path is on now.
  void onAnotherVolume() {
    std::vector<Bytes> moved;
    for (const auto& bytes : settings.getBookmarks()) {
      auto bookmark = platform::FolderBookmark::parse(bytes);
      ASSERT_TRUE(bookmark);
      bookmark->device += 1;
      moved.push_back(bookmark->serialize());
    }
    settings.saveBookmarks(moved);
  }

  std::shared_ptr<LocalProvider> provider;
  std::shared_ptr<QuillfernEventReceiver<AlertDefinition>> alertWatch;
  std::mutex alertsMutex;
  std::vector<std::string> raised;
};

void setModified(const std::filesystem::path& file, std::int64_t seconds, long nanos) {
  const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Whether this thread, with its file capabilities dropped, is kept out of a folder of mode 000.
bool modeZeroKeepsOut(const std::filesystem::path& folder) {
  WithoutFileCapabilities asUser;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return true;
  ::closedir(dir);
  return false;
}

TEST_F(LocalProviderTest, AGrantedFolderFollowsTheDisk) {
  namespace fs = std::filesystem;
  const struct {
    const char* name;
    // Changes the granted folder (the sibling lies beside it, outside every grant).
    std::function<void(const fs::path& folder, const fs::path& sibling)> change;
    int rows, keywordRows;
    std::vector<std::string> found, notFound;
    int folderAlerts;  // over two passes after the change
    bool unreadable = false;
  } kCases[] = {
      {"emptied",
       [](const fs::path& folder, const fs::path&) {
         fs::remove(folder / "quince.txt");
         fs::remove_all(folder / "sub");
       },
       0, 0, {}, {"quince", "walrus"}, 0},
      {"deleted", [](const fs::path& folder, const fs::path&) { fs::remove_all(folder); }, 0, 0,
       {}, {"quince", "walrus"}, 1},
      {"unreadable (mode 000)",
       [](const fs::path& folder, const fs::path&) { fs::permissions(folder, fs::perms::none); },
       2, 2, {"quince", "walrus"}, {}, 1, true},
      {"replaced by an empty one",
       [](const fs::path& folder, const fs::path&) {
         fs::rename(folder, folder.parent_path() / "Moved away");
         fs::create_directory(folder);
       },
       0, 0, {}, {"quince", "walrus"}, 0},
      // Without a mount of its own, a test stands an unmounted volume in by the bookmark: the
      // granted folder's volume becomes one the path no longer reaches.
      {"its volume unmounted, the bare mount point left",
       [this](const fs::path& folder, const fs::path&) {
         fs::remove(folder / "quince.txt");
         fs::remove_all(folder / "sub");
         onAnotherVolume();
       },
       2, 2, {"quince", "walrus"}, {}, 1},
      {"its volume unmounted, the path gone below the mount point",
       [this](const fs::path& folder, const fs::path&) {
         fs::remove_all(folder);
         onAnotherVolume();
       },
       2, 2, {"quince", "walrus"}, {}, 1},
      {"a link to a sibling outside the grant",
       [](const fs::path& folder, const fs::path& sibling) {
         fs::create_directory_symlink(sibling, folder / "outside");
         fs::create_symlink(sibling / "zeppelin.txt", folder / "zeppelin.txt");
       },
       2, 2, {"quince", "walrus"}, {"zeppelin"}, 0},
      {"a link loop",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directory_symlink(folder, folder / "sub" / "up");
         fs::create_symlink(folder / "round", folder / "about");
         fs::create_symlink(folder / "about", folder / "round");
       },
       2, 2, {"quince", "walrus"}, {}, 0},
      {"a link inside the grant",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directory_symlink(folder / "sub", folder / "again");
         fs::create_symlink(folder / "sub" / "walrus.txt", folder / "walrus-too.txt");
       },
       2, 2, {"quince", "walrus"}, {}, 0},
  };
  watchAlerts();
  int round = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto base = dir / ("case" + std::to_string(round++));
    const auto folder = base / "Granted", sibling = base / "Sibling";
    fs::create_directories(folder / "sub");
    fs::create_directories(sibling);
    writeFile(folder / "quince.txt", "The quince harvest fills the cellar.");
    writeFile(folder / "sub" / "walrus.txt", "A walrus sleeps on the ice floe.");
    writeFile(sibling / "zeppelin.txt", "The zeppelin hangar stands empty.");
    grant({folder});
    provider->crawl();
    ASSERT_EQ(rowsOf("LocalFile"), 2);
    ASSERT_TRUE(findable("quince"));

    c.change(folder, sibling);
    const int alertsBefore = alertsStartingWith(LocalProvider::kUnreadableFolderText);
    if (c.unreadable && !modeZeroKeepsOut(folder)) {
      std::cout << "[  SKIPPED ] row \"" << c.name
                << "\": mode 000 does not keep this process out of a folder\n";
    } else {
      for (int pass = 0; pass < 2; ++pass) {
        WithoutFileCapabilities asUser;
        provider->crawl();
      }
      EXPECT_EQ(rowsOf("LocalFile"), c.rows);
      EXPECT_EQ(rowsOf("DocumentKeywords"), c.keywordRows);
      EXPECT_EQ(rowsOf("Indexing") > 0, c.rows > 0);
      const auto words = vocabulary();
      for (const auto& word : c.found) {
        EXPECT_TRUE(findable(word)) << word;
        EXPECT_TRUE(std::binary_search(words.begin(), words.end(), word)) << word;
      }
      for (const auto& word : c.notFound) {
        EXPECT_FALSE(findable(word)) << word;
        EXPECT_FALSE(std::binary_search(words.begin(), words.end(), word)) << word;
      }
      EXPECT_EQ(vocabulary(), wordsOfRows()) << "no word without a row holding it";
      EXPECT_EQ(alertsStartingWith(LocalProvider::kUnreadableFolderText) - alertsBefore,
                c.folderAlerts);
    }

    if (fs::exists(folder)) fs::permissions(folder, fs::perms::owner_all);
    provider->removeAccount(Uuid::random());
    EXPECT_EQ(rowsOf("LocalFile"), 0);
    EXPECT_TRUE(vocabulary().empty()) << "no word of a removed folder stays on disk";
  }
}

TEST_F(LocalProviderTest, AFileCreatedOrEditedWithinOneSecondIsIndexedInEachVersion) {
  const auto folder = dir / "Docs";
  std::filesystem::create_directories(folder);
  const auto file = folder / "notes.txt";
  const std::int64_t second = 1'790'000'000;
  grant({folder});
  const struct {
    const char* name;
    std::string text;
    long nanos;
    const char* stored;  // the word the stored text holds afterwards
  } kCases[] = {
      {"first version", "alpha kestrel", 100, "kestrel"},
      {"same second and size, later nanoseconds", "omega pelican", 900, "pelican"},
      {"same time to the nanosecond, other size", "heron", 900, "heron"},
      {"nothing changed", "heron", 900, "heron"},
  };
  std::string previousId;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    writeFile(file, c.text);
    setModified(file, second, c.nanos);
    provider->crawl();
    const auto r = row(file);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, LocalProvider::kIndexed);
    EXPECT_NE(storedText(r->id).find(c.stored), std::string::npos) << storedText(r->id);
    EXPECT_EQ(std::trunc(r->modified), static_cast<double>(second)) << "whole seconds kept";
    EXPECT_EQ(store->getLocalFileVersion(r->id),
              (LocalFileVersion{second * 1'000'000'000 + c.nanos,
                                static_cast<std::int64_t>(c.text.size())}));
  }

  // A row of an earlier build has no version: it is compared by whole seconds once and keeps
  // its pieces, and from then on the version decides.
  const auto r = row(file);
  const auto pieces = store->queryStrings("SELECT id FROM Indexing WHERE metadata_id = ?", {r->id});
  ASSERT_TRUE(store->execute("DELETE FROM LocalFileVersions"));
  provider->crawl();
  EXPECT_EQ(store->queryStrings("SELECT id FROM Indexing WHERE metadata_id = ?", {r->id}), pieces);
  EXPECT_TRUE(store->getLocalFileVersion(r->id));
}

// Counts the replacements of one file in its folder: every settings write renames a new file
// over the old one.
class ReplacementCounter {
 public:
  explicit ReplacementCounter(const std::filesystem::path& file) : name_(file.filename()) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) ::inotify_add_watch(fd_, file.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  ~ReplacementCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool watching() const { return fd_ >= 0; }
  int count() {
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return count_;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && name_ == event->name) ++count_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_ = -1;
  std::string name_;
  int count_ = 0;
};

TEST_F(LocalProviderTest, UnchangedCyclesLeaveTheSettingsFileAlone) {
  const auto folder = dir / "Docs";
  std::filesystem::create_directories(folder);
  writeFile(folder / "notes.txt", "alpha kestrel");
  grant({folder});
  provider->crawl();  // the first pass
  provider->crawl();  // the first later pass: the end time is recorded
  const auto before = registry.localService();
  ASSERT_TRUE(before && before->lastCrawlEndTime && before->isInitialCrawlFinished);

  ReplacementCounter writes(dir / "settings.json");
  ASSERT_TRUE(writes.watching());
  for (int cycle = 0; cycle < 10; ++cycle) {
    clock->advance(30);
    provider->crawl();
  }
  EXPECT_EQ(writes.count(), 0);
  EXPECT_TRUE(findable("kestrel"));

  // A pass with a file to read records its times again.
  writeFile(folder / "more.txt", "walrus");
  clock->advance(30);
  provider->crawl();
  EXPECT_GT(writes.count(), 0);
  const auto after = registry.localService();
  ASSERT_TRUE(after);
  EXPECT_GT(*after->lastCrawlStartTime, *before->lastCrawlStartTime);
  EXPECT_GE(*after->lastCrawlEndTime, *after->lastCrawlStartTime);
  EXPECT_TRUE(findable("walrus"));
}

TEST_F(LocalProviderTest, AFileThatParsesForLongHoldsUpOnlyItself) {
  // The held file is listed first; its parse ends only when the test lets it.
  std::promise<void> letGo;
  std::shared_future<void> released = letGo.get_future().share();
  std::atomic<bool> holding{false};
  const DataParser inProcess = DataParser::inProcess();
  auto options = localOptions();
  options.parse = [&, released](std::string_view bytes, std::string_view extension)
      -> std::expected<std::string, ParseError> {
    if (bytes.starts_with("HOLD")) {
      holding = true;
      // Bounded, so that a failing test cannot leave the thread waiting.
      released.wait_for(std::chrono::seconds(60));
      return std::string("The narwhal tusk is a tooth.");
    }
    return inProcess.parse(bytes, extension);
  };
  provider = std::make_shared<LocalProvider>(store, llm, options);

  const auto folder = dir / "Docs";
  std::filesystem::create_directories(folder);
  writeFile(folder / "a-held.txt", "HOLD");
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i)
    writeFile(folder / ("file" + std::to_string(100 + i) + ".txt"),
              "The lighthouse keeper wrote page " + std::to_string(i) + ".");
  grant({folder});

  std::thread crawler([&] { provider->crawl(); });
  const bool othersFirst = test::eventually([&] {
    return static_cast<int>(indexer->searchDocuments("lighthouse", SearchFilters{}).size()) ==
           kFiles;
  });
  const bool stillHeld = holding && released.wait_for(std::chrono::seconds(0)) !=
                                        std::future_status::ready;
  const bool heldNotStored = !row(folder / "a-held.txt").has_value();
  letGo.set_value();
  crawler.join();
  EXPECT_TRUE(othersFirst) << "the other files are searchable while one parse goes on";
  EXPECT_TRUE(stillHeld);
  EXPECT_TRUE(heldNotStored);
  ASSERT_TRUE(row(folder / "a-held.txt"));
  EXPECT_EQ(row(folder / "a-held.txt")->status, LocalProvider::kIndexed);
  EXPECT_FALSE(indexer->searchDocuments("narwhal", SearchFilters{}).empty());
}

TEST_F(LocalProviderTest, AFileWhoseRowsCannotBeWrittenStaysPendingAndTheRestOfItsGroupIsIndexed) {
  // Each row refuses one part of one file's rows through a trigger: the file is left as it
  // was (a new one without a row, an edited one at its earlier version), the files written in
  // the same transaction are indexed, and the next pass, the fault gone, indexes it.
  const struct {
    const char* name;
    const char* table;   // where the refused row goes
    const char* column;  // which of its columns holds the file's id
    bool edited;         // every file was indexed once and then edited
  } kCases[] = {
      {"a new file's piece", "Indexing", "metadata_id", false},
      {"a new file's keyword row", "DocumentKeywordRows", "id", false},
      {"a new file's own row", "LocalFile", "id", false},
      {"an edited file's piece", "Indexing", "metadata_id", true},
  };
  constexpr int kFiles = 7;  // the gate, the refused file and five others
  const auto name = [](int i) {
    if (i == 0) return std::string("a-gate.txt");
    if (i == 1) return std::string("refused.txt");
    return "other" + std::to_string(i) + ".txt";
  };
  // A word of its own for every file and version.
  const auto word = [](int i, bool edited) {
    static const char* const kWords[2][kFiles] = {
        {"heron", "okapi", "quokka", "ibex", "gecko", "marmot", "lemur"},
        {"egret", "tapir", "wombat", "oryx", "newt", "badger", "loris"}};
    return std::string(kWords[edited ? 1 : 0][i]);
  };
  const auto text = [&](int i, bool edited) {
    return std::string(i == 0 ? "Gate: " : "") + "The " + word(i, edited) + " waits by the weir.";
  };
  const DataParser inProcess = DataParser::inProcess();
  int round = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto folder = dir / ("Group" + std::to_string(round++));
    std::filesystem::create_directories(folder);
    for (int i = 0; i < kFiles; ++i) writeFile(folder / name(i), text(i, false));
    grant({folder});
    if (c.edited) {
      provider->crawl();
      for (int i = 0; i < kFiles; ++i) {
        ASSERT_EQ(row(folder / name(i))->status, LocalProvider::kIndexed);
        writeFile(folder / name(i), text(i, true));
        setModified(folder / name(i), 1'700'000'000, 5);
      }
    }
    struct stat st {};
    ASSERT_EQ(::stat((folder / "refused.txt").c_str(), &st), 0);
    const std::string id = LocalProvider::fileIdentity(st.st_dev, st.st_ino);
    ASSERT_TRUE(store->execute(std::string("CREATE TRIGGER refuse BEFORE INSERT ON ") + c.table +
                               " WHEN NEW." + c.column + " = '" + id +
                               "' BEGIN SELECT RAISE(ABORT, 'refused'); END"));

    // The gate file's rows are taken alone and wait while the test holds the store; the others
    // are parsed only then, and go in together once it lets go, the refused file among them.
    auto timings = std::make_shared<LocalCrawlTimings>();
    std::promise<void> started, holding;
    std::shared_future<void> held = holding.get_future().share();
    auto options = localOptions();
    options.parseThreads = kFiles;
    options.timings = timings;
    options.parse = [&, held](std::string_view bytes, std::string_view extension)
        -> std::expected<std::string, ParseError> {
      if (bytes.starts_with("Gate")) {
        started.set_value();  // the walk, which reads the store, is over
        held.wait_for(std::chrono::seconds(30));
      } else {
        test::eventually([&] { return timings->prepared >= 1; });
      }
      return inProcess.parse(bytes, extension);
    };
    provider = std::make_shared<LocalProvider>(store, llm, options);
    std::thread crawler([&] { crawl(); });
    bool allPrepared = false;
    EXPECT_EQ(started.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    store->queryRows("SELECT 1", {}, [&](const Statement&) {
      holding.set_value();
      allPrepared = test::eventually([&] { return timings->prepared == kFiles; });
      return false;
    });
    crawler.join();
    EXPECT_TRUE(allPrepared);
    EXPECT_LE(timings->groups, 2) << "seven files in two transactions at most";

    if (c.edited) {
      ASSERT_TRUE(row(folder / "refused.txt"));
      EXPECT_NE(store->getLocalFileVersion(id)->modifiedNanos, 1'700'000'000'000'000'005);
      EXPECT_NE(storedText(id).find(word(1, false)), std::string::npos)
          << "the earlier pieces stay";
      EXPECT_EQ(storedText(id).find(word(1, true)), std::string::npos);
      EXPECT_TRUE(findable(word(1, false)));
    } else {
      EXPECT_FALSE(row(folder / "refused.txt"));
      EXPECT_EQ(count("SELECT id FROM Indexing WHERE metadata_id = ?", id), 0);
      EXPECT_EQ(count("SELECT id FROM DocumentKeywordRows WHERE id = ?", id), 0);
    }
    EXPECT_FALSE(findable(word(1, c.edited)));
    for (int i = 0; i < kFiles; ++i) {
      if (i == 1) continue;
      SCOPED_TRACE(name(i));
      const auto other = row(folder / name(i));
      ASSERT_TRUE(other);
      EXPECT_EQ(other->status, LocalProvider::kIndexed);
      EXPECT_NE(storedText(other->id).find(word(i, c.edited)), std::string::npos);
      EXPECT_TRUE(findable(word(i, c.edited)));
      if (c.edited) {
        EXPECT_FALSE(findable(word(i, false)));
      }
    }
    EXPECT_EQ(vocabulary(), wordsOfRows());

    // The fault gone, the next pass takes the file up.
    ASSERT_TRUE(store->execute("DROP TRIGGER refuse"));
    provider = std::make_shared<LocalProvider>(store, llm, localOptions());
    provider->crawl();
    ASSERT_TRUE(row(folder / "refused.txt"));
    EXPECT_EQ(row(folder / "refused.txt")->status, LocalProvider::kIndexed);
    EXPECT_NE(storedText(id).find(word(1, c.edited)), std::string::npos);
    EXPECT_TRUE(findable(word(1, c.edited)));
    EXPECT_EQ(vocabulary(), wordsOfRows());
    provider->removeAccount(Uuid::random());
  }
}

TEST_F(LocalProviderTest, TheWalkTakesSupportedFilesAndLeavesTheRest) {
  const auto folder = dir / "Docs";
  std::filesystem::create_directories(folder / "deeper");
  writeFile(folder / "plan.txt", "The harvest plan for the orchard.");
  writeFile(folder / "deeper" / "REPORT.DOCX",
            test::makeDocx(test::wordXml({"<w:r><w:t>Quarterly report on lanterns.</w:t></w:r>"})));
  writeFile(folder / ".secret.txt", "hidden words");
  std::filesystem::create_directories(folder / ".cache");
  writeFile(folder / ".cache" / "inside.txt", "inside a hidden folder");
  writeFile(folder / "notes.md", "not a supported kind");
  writeFile(folder / "empty.txt", "");
  settings.setInt("maxFileSize", 1);
  writeFile(folder / "huge.txt", std::string(1024 * 1024 + 1, 'a'));
  const std::string image = test::renderTextImage(dir.path(), "png", {"LANTERN INVOICE"}, 60);
  ASSERT_FALSE(image.empty()) << "ImageMagick is needed to draw the test image";
  writeFile(folder / "scan.png", image);
  grant({folder});

  provider->crawl();
  const std::string root = std::filesystem::canonical(folder).string();
  EXPECT_EQ(rowNames(), (std::vector<std::string>{root + "/deeper/REPORT.DOCX", root + "/empty.txt",
                                                  root + "/plan.txt"}));
  EXPECT_EQ(row(folder / "plan.txt")->status, LocalProvider::kIndexed);
  EXPECT_EQ(row(folder / "plan.txt")->mimeType, "txt");
  EXPECT_EQ(row(folder / "deeper" / "REPORT.DOCX")->mimeType, "docx");
  EXPECT_EQ(row(folder / "empty.txt")->status, LocalProvider::kNoText);
  EXPECT_NE(storedText(row(folder / "deeper" / "REPORT.DOCX")->id).find("lanterns"),
            std::string::npos);
  // Images join once the setting allows them, at the very next pass.
  settings.setBool("canCrawlImages", true);
  provider->crawl();
  ASSERT_TRUE(row(folder / "scan.png"));
  EXPECT_EQ(row(folder / "scan.png")->status, LocalProvider::kIndexed);
  EXPECT_NE(storedText(row(folder / "scan.png")->id).find("INVOICE"), std::string::npos);
}

TEST_F(LocalProviderTest, OfficeTextReachesTheIndexWithItsReferencesDecoded) {
  const auto folder = dir / "Docs";
  std::filesystem::create_directories(folder);
  writeFile(
      folder / "menu.docx",
      test::makeDocx(test::wordXml(
          {"<w:r><w:t>Don&apos;t skip the fish &amp; chips at the caf&#233;.</w:t></w:r>",
           "<w:r><w:t>The &quot;harbour&quot; caf&#xE9; &lt;opens&gt; at noon.</w:t></w:r>"})));
  writeFile(
      folder / "slides.pptx",
      test::makePptx({{1, test::slideXml({"<a:t>Lighthouse &amp; keeper&apos;s log</a:t>"})}}));
  grant({folder});
  provider->crawl();

  const std::string menu = storedText(row(folder / "menu.docx")->id);
  EXPECT_NE(menu.find("Don't skip the fish & chips at the caf\u00e9."), std::string::npos) << menu;
  EXPECT_NE(menu.find("The \"harbour\" caf\u00e9 <opens> at noon."), std::string::npos) << menu;
  EXPECT_EQ(menu.find(';'), std::string::npos) << "no reference is left: " << menu;
  const std::string slides = storedText(row(folder / "slides.pptx")->id);
  EXPECT_NE(slides.find("Lighthouse & keeper's log"), std::string::npos) << slides;
  const auto words = wordsOfRows();
  ASSERT_TRUE(std::binary_search(words.begin(), words.end(), std::string("lighthouse")));
  for (const char* reference : {"apos", "amp", "quot", "lt", "gt", "233", "#233", "xe9"}) {
    EXPECT_FALSE(std::binary_search(words.begin(), words.end(), std::string(reference)))
        << reference;
  }
  EXPECT_TRUE(findable("caf\u00e9"));
  EXPECT_TRUE(findable("lighthouse"));

  // The excerpt a result shows, built from the stored pieces as a search builds it.
  std::vector<std::uint64_t> pieces;
  for (const auto& index : store->queryStrings("SELECT id FROM Indexing WHERE metadata_id = ?",
                                               {row(folder / "menu.docx")->id}))
    pieces.push_back(std::stoull(index));
  const SearchHelpers helpers(store, ContentKey::none(),
                              [](std::string_view) { return std::optional<std::string>(); });
  std::string excerpts;
  for (const auto& [entry, window] : helpers.loadIndexingEntries(pieces, 0)) {
    const auto result = helpers.makeSearchResult(entry, 1.0f);
    ASSERT_TRUE(result);
    excerpts += result->excerpt;
  }
  EXPECT_NE(excerpts.find("Don't skip the fish & chips at the caf\u00e9."), std::string::npos)
      << excerpts;
  EXPECT_EQ(excerpts.find(';'), std::string::npos) << excerpts;
}

// Files that hold a question's words equally, at one time: the one whose top keywords they
// are comes first whatever its inode, and a copy of the files (new inodes) orders the same,
// twins of one text included.
TEST_F(LocalProviderTest, EqualHitsAreOrderedByTheirOwnKeywordsNotTheirInodes) {
  const auto folder = dir / "Harbour";
  std::filesystem::create_directories(folder);
  const std::string others = "rope tide gull anchor mast keel buoy ";
  std::string lesser, greater;
  for (int i = 0; i < 5; ++i) lesser += others;
  lesser += "lantern harbor";
  for (int i = 0; i < 5; ++i) greater += "lantern harbor ";
  greater += others;
  // The file whose keywords lead with the words is written last, so it gets the later inode.
  const char* const kNames[] = {"lesser.txt", "twin-one.txt", "twin-two.txt", "greater.txt"};
  writeFile(folder / "lesser.txt", lesser);
  writeFile(folder / "twin-one.txt", lesser);
  writeFile(folder / "twin-two.txt", lesser);
  writeFile(folder / "greater.txt", greater);
  const auto copy = dir / "Copy";
  std::filesystem::copy(folder, copy, std::filesystem::copy_options::recursive);
  std::vector<std::filesystem::path> files;
  for (const auto& f : {folder, copy}) {
    for (const char* name : kNames) files.push_back(f / name);
  }
  for (const auto& f : files) setModified(f, 1'700'000'000, 0);
  grant({folder, copy});
  provider->crawl();

  // The files in the order of the search, by path.
  const auto order = [&] {
    std::map<std::string, std::string> nameOf;
    for (const auto& f : files) {
      const auto r = row(f);
      if (r) nameOf[r->id] = f.lexically_relative(dir.path()).string();
    }
    std::vector<std::string> paths;
    for (const auto& hit : indexer->searchDocuments("lantern harbor", SearchFilters{}))
      paths.push_back(nameOf[hit.id]);
    return paths;
  };
  const auto before = order();
  ASSERT_EQ(before.size(), files.size());
  std::vector<std::string> greaterAndLesser;
  for (const auto& path : before) {
    if (path.ends_with("greater.txt") || path.ends_with("lesser.txt"))
      greaterAndLesser.push_back(std::filesystem::path(path).filename().string());
  }
  EXPECT_EQ(greaterAndLesser,
            (std::vector<std::string>{"greater.txt", "greater.txt", "lesser.txt", "lesser.txt"}));

  // Each file replaced by a copy of itself, the last one first: new inodes at the same paths,
  // in the other order of creation. The copies are all made before the files go, so that none
  // takes an inode number another file has just given up.
  std::set<std::string> idsBefore;
  for (const auto& f : files) idsBefore.insert(row(f)->id);
  for (auto f = files.rbegin(); f != files.rend(); ++f) {
    std::filesystem::copy_file(*f, f->string() + ".new");
    setModified(f->string() + ".new", 1'700'000'000, 0);
  }
  for (const auto& f : files) std::filesystem::rename(f.string() + ".new", f);
  crawl();
  for (const auto& f : files) {
    ASSERT_TRUE(row(f)) << f;
    EXPECT_FALSE(idsBefore.contains(row(f)->id)) << f << " keeps its inode";
  }
  EXPECT_EQ(order(), before);
}

TEST_F(LocalProviderTest, AFolderThatCannotBeListedIsSkippedAndRemembered) {
  const auto folder = dir / "Docs";
  std::filesystem::create_directories(folder / "locked");
  writeFile(folder / "open.txt", "open words");
  writeFile(folder / "locked" / "closed.txt", "closed words");
  ::chmod((folder / "locked").c_str(), 0);
  grant({folder});
  {
    WithoutFileCapabilities asUser;
    provider->crawl();
  }
  ::chmod((folder / "locked").c_str(), 0755);
  EXPECT_TRUE(row(folder / "open.txt"));
  EXPECT_FALSE(row(folder / "locked" / "closed.txt"));
  const std::string address =
      LocalProvider::folderAddress(std::filesystem::canonical(folder / "locked"));
  EXPECT_TRUE(store->isLocalSkipDirectory(address));
  const auto lines = logLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "debugMessage:Error listing local files Permission denied"),
            lines.end());

  // Readable again, it stays out until a folder or the account is removed.
  crawl();
  EXPECT_FALSE(row(folder / "locked" / "closed.txt"));
  provider->removeSource(Uuid::random(), 99);
  EXPECT_FALSE(store->isLocalSkipDirectory(address));
  crawl();
  EXPECT_TRUE(row(folder / "locked" / "closed.txt"));
}

TEST_F(LocalProviderTest, FilesAreKnownByDeviceAndInodeThroughLinksAndLoops) {
  const auto folder = dir / "Docs";
  std::filesystem::create_directories(folder / "sub");
  writeFile(folder / "sub" / "a.txt", "apples and pears");
  std::filesystem::create_directory_symlink(folder, folder / "sub" / "back-to-top");  // a loop
  std::filesystem::create_symlink(folder / "sub" / "a.txt", folder / "alias.txt");
  writeFile(folder / "later.txt", "from the future");
  const auto future = std::filesystem::file_time_type::clock::now() + std::chrono::hours(24 * 400);
  std::filesystem::last_write_time(folder / "later.txt", future);
  grant({folder});

  clock->set(static_cast<double>(std::time(nullptr)));
  provider->crawl();
  EXPECT_EQ(store->queryStrings("SELECT id FROM LocalFile").size(), 2u)
      << "the link and the loop add no second row";
  EXPECT_DOUBLE_EQ(row(folder / "later.txt")->modified, clock->now())
      << "a time in the future is stored as the listing time";

  // A rename keeps the identity and the row; new content re-indexes it.
  const std::string id = row(folder / "sub" / "a.txt")->id;
  std::filesystem::rename(folder / "sub" / "a.txt", folder / "sub" / "b.txt");
  crawl();
  EXPECT_EQ(row(folder / "sub" / "b.txt")->id, id);
  EXPECT_NE(storedText(id).find("apples"), std::string::npos);
  {
    std::ofstream out(folder / "sub" / "b.txt", std::ios::trunc);
    out << "cherries only";
  }
  std::filesystem::last_write_time(
      folder / "sub" / "b.txt",
      std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
  clock->advance(10);
  crawl();
  EXPECT_EQ(storedText(id).find("apples"), std::string::npos);
  EXPECT_NE(storedText(id).find("cherries"), std::string::npos);
}

TEST_F(LocalProviderTest, AnAccountLinkedDuringTheWalkStopsItWithoutPurging) {
  const auto folder = dir / "Docs";
  std::filesystem::create_directories(folder);
  writeFile(folder / "kept.txt", "kept words");
  writeFile(folder / "gone.txt", "gone words");
  grant({folder});
  provider->crawl();
  const std::string gone = row(folder / "gone.txt")->id;
  // Made before the removal, so that it cannot take over the freed inode.
  writeFile(folder / "new.txt", "new words");
  std::filesystem::remove(folder / "gone.txt");

  // Another account finishes signing in a second after this crawl began.
  auto progress = makeEventReceiver<events::NewAlert>();
  progress->onChange([&] {
    if (progress->payload().alertText != LocalProvider::kRetrievingText) return;
    clock->advance(1);
    postEvent<events::NewAccountAuthCallback>(hub, 1);
  });
  hub.addObserver(progress, progress->eventName());
  crawl();
  EXPECT_TRUE(store->getLocalFile(gone)) << "an incomplete listing purges nothing";
  EXPECT_FALSE(row(folder / "new.txt")) << "the walk stopped at its first entry";

  progress->onChange({});
  crawl();
  EXPECT_FALSE(store->getLocalFile(gone));
  EXPECT_TRUE(row(folder / "new.txt"));
}

TEST_F(LocalProviderTest, RemovingOneFolderTakesExactlyItsRows) {
  const auto first = dir / "First", second = dir / "Second";
  std::filesystem::create_directories(first);
  std::filesystem::create_directories(second);
  writeFile(first / "one.txt", "first folder words");
  writeFile(second / "two.txt", "second folder words");
  grant({first});
  grant({second});
  provider->crawl();
  const auto secondRow = row(second / "two.txt");
  ASSERT_TRUE(secondRow);
  ASSERT_TRUE(row(first / "one.txt"));

  // The account's list names the first folder at position 0.
  const auto account = registry.localService();
  ASSERT_TRUE(account);
  const auto number = provider->folderNumberAt(*account, 0);
  ASSERT_TRUE(number);
  EXPECT_NE(*number, secondRow->source);
  provider->removeSource(account->id, *number);

  EXPECT_FALSE(row(first / "one.txt"));
  EXPECT_TRUE(row(second / "two.txt"));
  const int pieces = count("SELECT id FROM Indexing WHERE metadata_id = ?", secondRow->id);
  EXPECT_GT(pieces, 0);
  EXPECT_EQ(settings.getAccessPaths(),
            std::vector<std::string>{std::filesystem::canonical(second).string()});
  EXPECT_EQ(settings.getBookmarks().size(), 1u);
  EXPECT_FALSE(provider->isPaused()) << "the removal lifts the pause it set";

  // The remaining folder keeps its number, so the next crawl leaves its rows alone.
  crawl();
  EXPECT_EQ(row(second / "two.txt")->source, secondRow->source);
  EXPECT_EQ(count("SELECT id FROM Indexing WHERE metadata_id = ?", secondRow->id), pieces);

  provider->removeAccount(account->id);
  EXPECT_TRUE(store->queryStrings("SELECT id FROM LocalFile").empty());
  EXPECT_TRUE(store->queryStrings("SELECT id FROM Indexing").empty());
  EXPECT_TRUE(store->queryStrings("SELECT id FROM DocumentKeywords").empty());
  EXPECT_TRUE(store->queryStrings("SELECT id FROM ChunkKeywords").empty());
  EXPECT_TRUE(settings.getAccessPaths().empty());
  EXPECT_TRUE(settings.getBookmarks().empty());
}

}  // namespace
}  // namespace quillfern
