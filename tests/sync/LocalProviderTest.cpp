// The local-folders connector on real folders, a real database and the parsers in process: what
// the walk takes and leaves, folders it cannot list, files that change, links, and removing one
// granted folder among several.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>

#include "core/EventPayloads.h"
#include "runtime/SealedText.h"
#include "tests/fixtures/ImageFixture.h"
#include "tests/fixtures/ZipFixture.h"
#include "tests/sync/HubFixture.h"

namespace quillfern {
namespace {

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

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

  std::shared_ptr<LocalProvider> provider;
};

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
  // Images join once the setting allows them; the first crawl stamped the kind, so this one
  // must wait until it is due again.
  settings.setBool("canCrawlImages", true);
  provider->crawl();
  EXPECT_FALSE(row(folder / "scan.png"));
  crawl();
  ASSERT_TRUE(row(folder / "scan.png"));
  EXPECT_EQ(row(folder / "scan.png")->status, LocalProvider::kIndexed);
  EXPECT_NE(storedText(row(folder / "scan.png")->id).find("INVOICE"), std::string::npos);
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
