// A Dropbox first pass whose downloads run ahead of their indexing: whatever stops it midway, a
// file stands at "indexed" only with its Indexing rows, keyword rows and vectors, every other
// file is pending (or not reached), and the next pass indexes those.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>

#include "tests/dropbox/DropboxFixture.h"

namespace quillfern::dropbox::test {
namespace {

constexpr int kFiles = 40;

std::string fileId(int i) { return "id:f" + std::to_string(i); }

std::vector<FakeFile> textFiles() {
  static const char* const kWords[] = {"lantern", "orchard", "harbour", "quartz", "meadow",
                                       "copper",  "ledger",  "compass", "winter", "garden"};
  std::vector<FakeFile> files;
  for (int i = 0; i < kFiles; ++i) {
    FakeFile f;
    f.id = fileId(i);
    f.name = "note" + std::to_string(i) + ".txt";
    f.pathLower = "/" + f.name;
    f.rev = "r" + std::to_string(i);
    f.content = std::string("The ") + kWords[i % 10] + " report number " + std::to_string(i) +
                " names the " + kWords[(i * 3 + 1) % 10] + " again.";
    f.size = f.content.size();
    files.push_back(std::move(f));
  }
  return files;
}

class DropboxIndexAheadTest : public DropboxFixture {
 protected:
  void SetUp() override {
    DropboxFixture::SetUp();
    if (IsSkipped()) return;
    linkAccount();
    makeProvider();
    dropbox.setFiles(textFiles());
  }

  // Vectors stored under `id`, read from the vector file through a connection of the test's own.
  std::int64_t vectorsOf(std::uint64_t id) {
    sqlite3* db = nullptr;
    const auto file = (dir / "quillfern_embeddings.db").string();
    std::int64_t n = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT count(*) FROM Embeddings WHERE id = ?", -1, &stmt,
                             nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(stmt, 1, static_cast<sqlite3_int64>(id));
        if (sqlite3_step(stmt) == SQLITE_ROW) n = sqlite3_column_int64(stmt, 0);
      }
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return n;
  }

  // Every file is indexed with all it gave, or pending, or without a row; the number indexed.
  int expectIndexedWholeOrPending() {
    int indexed = 0;
    for (int i = 0; i < kFiles; ++i) {
      SCOPED_TRACE(fileId(i));
      const auto s = status(fileId(i));
      if (s != 2) {
        // Pending, or not reached yet (a file gets its row when it is fetched).
        if (s) { EXPECT_EQ(*s, 1); }
        continue;
      }
      ++indexed;
      const auto ids = store->indexIdsForDocument(kAccount, fileId(i), 0);
      EXPECT_FALSE(ids.empty());
      for (const auto id : ids) EXPECT_EQ(vectorsOf(id), 1) << id;
      EXPECT_GT(count("SELECT count(*) FROM DocumentKeywordRows WHERE id = ?", {fileId(i)}), 0);
    }
    return indexed;
  }

  // The application started again: a fresh handler over the same stores, a fresh provider.
  void restart() {
    handler = freshEmbedder();
    provider = std::make_shared<DropboxProvider>(store, handler, options());
  }

  std::shared_ptr<LLModelHandler> handler;
};

TEST_F(DropboxIndexAheadTest, AQuitMidPassLeavesEveryFileNotStoredPending) {
  // The application quits while the tenth download is under way, with files before it still
  // waiting for their index step.
  std::atomic<int> downloads{0};
  dropbox.setHook([&](const std::string& path, const httplib::Request&, httplib::Response&) {
    if (path == "/2/files/download" && ++downloads == 10) {
      indexingModels()->shutdownInProgress = true;
      provider->shutDown();
    }
    return false;
  });
  provider->crawl();
  dropbox.setHook({});
  EXPECT_LT(expectIndexedWholeOrPending(), kFiles);
  EXPECT_LT(dropbox.downloadedPaths().size(), static_cast<std::size_t>(kFiles));

  restart();
  crawlAgain();
  EXPECT_EQ(expectIndexedWholeOrPending(), kFiles);
}

TEST_F(DropboxIndexAheadTest, AFailedVectorWriteLeavesItsFilePending) {
  // Each file is one piece, and pieces take identifiers in listing order: the third file's is
  // already in the vector table, so its vector cannot be written.
  const std::uint64_t third = indexingModels()->currentKey() + 3;
  ASSERT_TRUE(vectors->insert(third, std::vector<float>(vectors->embeddingDimensions(), 0.25f)));
  provider->crawl();
  EXPECT_EQ(status(fileId(0)), 2);
  EXPECT_EQ(status(fileId(1)), 2);
  EXPECT_EQ(status(fileId(2)), 1);
  EXPECT_LT(expectIndexedWholeOrPending(), kFiles);

  crawlAgain();
  EXPECT_EQ(expectIndexedWholeOrPending(), kFiles);
}

TEST_F(DropboxIndexAheadTest, AFailedRowWriteLeavesOnlyItsFilePending) {
  // The files' rows go in together; the third file's Indexing row is refused.
  ASSERT_TRUE(store->execute(
      "CREATE TEMP TRIGGER refuse_third BEFORE INSERT ON Indexing WHEN NEW.metadata_id = '" +
      fileId(2) + "' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  provider->crawl();
  EXPECT_EQ(status(fileId(0)), 2);
  EXPECT_EQ(status(fileId(1)), 2);
  EXPECT_EQ(status(fileId(2)), 1);
  // None of its rows stayed: its keyword rows went back with the refused one.
  EXPECT_EQ(count("SELECT count(*) FROM DocumentKeywordRows WHERE id = ?", {fileId(2)}), 0);
  EXPECT_TRUE(store->indexIdsForDocument(kAccount, fileId(2), 0).empty());
  EXPECT_LT(expectIndexedWholeOrPending(), kFiles);

  ASSERT_TRUE(store->execute("DROP TRIGGER refuse_third"));
  crawlAgain();
  EXPECT_EQ(expectIndexedWholeOrPending(), kFiles);
}

}  // namespace
}  // namespace quillfern::dropbox::test
