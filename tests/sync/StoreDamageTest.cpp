// Damaged pages in the stores of a real local crawl: 300 indexed files with a vector per piece,
// the files closed, one page damaged on disk, the stores opened again as at a start. The
// background check must notice each damage (a keyword index page that only FTS5's own check
// sees, a page of vectors, the vector table's identifier page, an Indexing page, a header that
// makes the file unreadable), rebuild what it holds with one alert and one log line, and the next
// crawl must make every file searchable again, with new pieces past every old identifier and the
// conversation history kept.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <random>
#include <set>

#include "core/SourceTable.h"
#include "inference/StoreHealthCheck.h"
#include "storage/StoreDamage.h"
#include "tests/fixtures/Eventually.h"
#include "tests/sync/HubFixture.h"

namespace quillfern {
namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 300;

// Far apart from each other, so that no file is found through another's word.
std::string wordOf(int i) {
  std::string word = "zq";
  std::uint32_t n = static_cast<std::uint32_t>(i) * 2654435761u;
  for (int letter = 0; letter < 6; ++letter, n /= 26) word += static_cast<char>('a' + n % 26);
  return word;
}

// One page of a b-tree of `file`, found through dbstat: the `nth` page of `kind` ("leaf",
// "overflow", "internal").
struct Page {
  std::int64_t number = 0, size = 0;
};
std::optional<Page> pageOf(const fs::path& file, const std::string& tree, const std::string& kind,
                           int nth = 0) {
  sqlite3* db = nullptr;
  std::optional<Page> page;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT pageno, pgsize FROM dbstat WHERE name = ? AND pagetype = ? "
                       "ORDER BY pageno LIMIT 1 OFFSET ?",
                       -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, tree.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, kind.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 3, nth);
    if (sqlite3_step(stmt) == SQLITE_ROW)
      page = Page{sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1)};
    sqlite3_finalize(stmt);
  }
  sqlite3_close_v2(db);
  return page;
}

// XORs `length` bytes from `offset` of the file.
void flipBytes(const fs::path& file, std::int64_t offset, std::int64_t length) {
  std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  io.seekg(offset);
  io.read(bytes.data(), length);
  for (auto& b : bytes) b = static_cast<char>(b ^ 0x5a);
  io.seekp(offset);
  io.write(bytes.data(), length);
}

class StoreDamageTest : public test::HubFixture {
 protected:
  void SetUp() override {
    folder = dir / "Docs";
    fs::create_directories(folder);
    for (int i = 0; i < kFiles; ++i)
      std::ofstream(folder / ("note" + std::to_string(i) + ".txt"))
          << "The harbour ledger " << wordOf(i) << " was filed.";
    provider = std::make_shared<LocalProvider>(store, llm, localOptions());
    provider->handleLocalPathSelection(std::vector<fs::path>{folder});
    linkLocal(provider->dirPaths());
    provider->crawl();
    ASSERT_EQ(searchable(), kFiles);
    addVectors();
    ASSERT_GT(vectors->maxId(), 0u);
    Conversation conversation;
    conversation.id = Uuid::random();
    conversation.mtime = 1;
    ASSERT_TRUE(store->upsertConversation(conversation));
    conversationId = conversation.id;
    oldLargest = largestPiece();
  }

  // A vector for every piece that has none, as the fetch loop of an online account writes them.
  void addVectors() {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1, 1);
    std::vector<StoredVector> batch;
    for (const auto& id : store->queryStrings("SELECT id FROM Indexing")) {
      StoredVector v{std::stoull(id), std::vector<float>(EmbeddingsStore::kEmbeddingDimensions)};
      for (auto& x : v.vector) x = value(random);
      batch.push_back(std::move(v));
    }
    for (const auto& v : batch) vectors->insert(v.id, v.vector);  // those present are refused
  }

  // Every store closed, so that the files are whole on disk (the logs checkpointed).
  void closeStores() {
    provider.reset();
    llm.reset();
    indexer.reset();
    store.reset();
    vectors.reset();
  }
  // The stores opened again, as the application opens them at start.
  void openStores() {
    auto opened = openReplacingDamaged(dir / "quillfern.db", &damageAtOpen);
    movedAside = damageAtOpen.movedAside;
    ASSERT_TRUE(opened);
    store = *opened;
    indexer = std::make_shared<KeywordIndexer>(store, ContentKey::none());
    SharedLLMContext::Options models;
    models.embeddingConfig.modelPath.reset();
    models.chatConfig.modelPath.reset();
    models.log = [](LogLevel, std::string_view) {};
    models.hub = &hub;
    vectors = std::make_shared<EmbeddingsStore>(dir / "quillfern_embeddings.db");
    llm = std::make_shared<LLModelHandler>(indexer, SharedLLMContext::make(models),
                                           damageAtOpen.piecesLost(), vectors, &hub);
    provider = std::make_shared<LocalProvider>(store, llm, localOptions());
  }

  int searchable() {
    int found = 0;
    for (int i = 0; i < kFiles; ++i) {
      if (!indexer->searchDocuments(wordOf(i), SearchFilters{}).empty()) ++found;
    }
    return found;
  }
  std::uint64_t largestPiece() {
    const auto ids = store->queryStrings("SELECT max(id) FROM Indexing");
    return ids.empty() ? 0 : std::stoull(ids.front());
  }
  std::uint64_t smallestPiece() {
    const auto ids = store->queryStrings("SELECT min(id) FROM Indexing");
    return ids.empty() ? 0 : std::stoull(ids.front());
  }

  fs::path folder;
  std::shared_ptr<LocalProvider> provider;
  Uuid conversationId;
  std::uint64_t oldLargest = 0;
  fs::path movedAside;
  DamageAtOpen damageAtOpen;
};

TEST_F(StoreDamageTest, EachDamagedPageIsNoticedRebuiltAndIndexedAgain) {
  const fs::path mainFile = dir / "quillfern.db", vectorFile = dir / "quillfern_embeddings.db";
  // Where the damage goes: a page of one b-tree (its middle bytes, or the whole page), or the
  // file's header.
  const struct {
    const char* name;
    fs::path file;
    std::string tree, kind;
    bool wholePage;
    bool mainRebuilt, vectorsRebuilt;
  } kCases[] = {
      // Bytes of the index's segments: every page still reads, and SQLite's check says ok.
      {"keyword index page", mainFile, "DocumentKeywords_data", "leaf", false, true, false},
      {"vector page", vectorFile, "Embeddings_vector_chunks00", "overflow", true, false, true},
      {"vector identifier page", vectorFile, "Embeddings_rowids", "leaf", true, false, true},
      {"Indexing page", mainFile, "Indexing", "leaf", true, true, true},
      {"header", mainFile, "", "", false, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (!store) openStores();
    closeStores();
    ASSERT_FALSE(fs::exists(dir / "quillfern.db-wal")) << "a connection is still open";
    if (c.tree.empty()) {
      flipBytes(c.file, 0, 100);
    } else {
      const auto page = pageOf(c.file, c.tree, c.kind);
      ASSERT_TRUE(page) << "no " << c.kind << " page of " << c.tree;
      const std::int64_t start = (page->number - 1) * page->size;
      if (c.wholePage) {
        flipBytes(c.file, start, page->size);
      } else {
        // The end of a leaf holds its first cell: row bytes, not the page's own structure.
        flipBytes(c.file, start + page->size - 150, 100);
      }
    }
    movedAside.clear();
    damageAtOpen = {};
    openStores();
    if (c.tree.empty()) {
      EXPECT_FALSE(movedAside.empty()) << "an unreadable header: moved aside";
      EXPECT_TRUE(fs::exists(movedAside)) << "and kept";
    }

    std::vector<std::string> lines;
    std::mutex linesMutex;
    StoreHealthCheck::Options options;
    options.store = store;
    options.vectors = vectors;
    options.rebuilt = [&](const std::string& line) {
      std::lock_guard lock(linesMutex);
      lines.push_back(line);
    };
    options.firstCheckAfter = std::chrono::milliseconds(50);
    StoreHealthCheck check(std::move(options));
    check.start();
    ASSERT_TRUE(test::eventually([&] { return check.checksRun() >= 1; }, std::chrono::seconds(60)));
    {
      std::lock_guard lock(linesMutex);
      const bool rebuilt = c.mainRebuilt || c.vectorsRebuilt;
      EXPECT_EQ(lines.size(), rebuilt ? 1u : 0u);
      if (rebuilt && !lines.empty()) {
        EXPECT_EQ(lines[0].rfind(std::string(StoreHealthCheck::kRebuiltText), 0), 0u) << lines[0];
      }
    }
    // Sound now: a second look finds nothing.
    const auto again = check.checkNow();
    EXPECT_TRUE(again.damagedTables.empty());
    EXPECT_FALSE(again.vectorsDamaged);
    EXPECT_FALSE(again.rebuilt);

    provider->crawl();
    EXPECT_EQ(searchable(), kFiles);
    addVectors();
    if (c.mainRebuilt || c.vectorsRebuilt) {
      EXPECT_GT(smallestPiece(), oldLargest) << "no new piece takes an old identifier";
      oldLargest = largestPiece();
    }
    EXPECT_EQ(store->loadConversation(conversationId).has_value(), !c.tree.empty())
        << "kept in the file moved aside";
  }
}

// The vector table against Indexing, with every page sound: vectors whose pieces are gone are
// removed (not those of pieces still on their way), and an online item indexed with vectors
// that lacks one is marked for a new index, with one alert line; an item remembered as indexed
// without the model, and the local files, have none and are left alone.
TEST_F(StoreDamageTest, VectorsAreMatchedToTheirPieces) {
  const std::string account = "0B7E5C1A-2D3F-4A5B-8C6D-7E8F9A0B1C2D";
  const auto dropboxCode = code(SourceTable::DropboxFile);
  std::uint64_t next = oldLargest;
  const auto piece = [&](const std::string& item) {
    store->upsertIndexingEntry({++next, account, dropboxCode, 0, item, 1, "sealed"});
    return next;
  };
  const std::vector<float> somewhere(EmbeddingsStore::kEmbeddingDimensions, 0.25f);
  for (const char* item : {"whole", "short", "keywords"}) {
    ASSERT_TRUE(store->execute(
        "INSERT INTO DropboxFile(id, name, account, rev, modified, status) VALUES (?, ?, ?, 'r', "
        "1, 2)",
        {std::string(item), std::string(item), account}));
  }
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(vectors->insert(piece("whole"), somewhere));
  ASSERT_TRUE(vectors->insert(piece("short"), somewhere));
  piece("short");  // its vector is missing
  piece("keywords");
  ASSERT_TRUE(store->execute(std::string("INSERT INTO ") + LLModelHandler::kKeywordOnlyTable +
                                 " VALUES (?, ?, 'keywords')",
                             {account, dropboxCode}));
  const std::uint64_t strayFrom = next + 1;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(vectors->insert(++next, somewhere));
  const std::uint64_t settled = next;
  ASSERT_TRUE(vectors->insert(++next, somewhere));  // handed out after the start: on its way

  std::vector<std::string> lines, logged;
  StoreHealthCheck::Options options;
  options.store = store;
  options.vectors = vectors;
  options.rebuilt = [&](const std::string& line) { lines.push_back(line); };
  options.tidied = [&](const std::string& line) { logged.push_back(line); };
  options.settledPieces = settled;
  StoreHealthCheck check(std::move(options));
  const auto first = check.checkNow();
  EXPECT_TRUE(first.damagedTables.empty());
  EXPECT_FALSE(first.vectorsDamaged);
  EXPECT_EQ(first.strayVectors, 3u);
  EXPECT_EQ(first.itemsWithoutVectors, 1u);
  EXPECT_TRUE(first.rebuilt);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(std::string(StoreHealthCheck::kRebuiltText), 0), 0u) << lines[0];
  EXPECT_EQ(logged.size(), 1u);
  EXPECT_EQ(store->queryStrings("SELECT id FROM DropboxFile WHERE status = 1"),
            std::vector<std::string>{"short"});
  EXPECT_TRUE(store->queryStrings("SELECT id FROM LocalFile WHERE recrawl = 1").empty());
  const auto nearest = vectors->search(somewhere, 10);
  ASSERT_TRUE(nearest);
  std::set<std::uint64_t> left;
  for (const auto& hit : *nearest) left.insert(hit.first);
  for (std::uint64_t id = strayFrom; id <= settled; ++id) EXPECT_FALSE(left.contains(id)) << id;
  EXPECT_TRUE(left.contains(next)) << "a piece on its way keeps its vector";

  // The item waits for its new index: a second look says nothing.
  const auto again = check.checkNow();
  EXPECT_FALSE(again.rebuilt);
  EXPECT_EQ(again.strayVectors, 0u);
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(searchable(), kFiles);
}

// A statement that meets a damaged page says so, and the check that follows rebuilds.
TEST_F(StoreDamageTest, AReadThatMeetsDamageAsksForACheck) {
  closeStores();
  const auto page = pageOf(dir / "quillfern.db", "Indexing", "leaf");
  ASSERT_TRUE(page);
  flipBytes(dir / "quillfern.db", (page->number - 1) * page->size, page->size);
  openStores();
  int reports = 0;
  const auto token = addDamageListener([&](const fs::path& file) {
    if (fs::equivalent(file, dir / "quillfern.db")) ++reports;
  });
  EXPECT_TRUE(store->queryStrings("SELECT content FROM Indexing").size() < kFiles);
  removeDamageListener(token);
  EXPECT_GE(reports, 1);
}

}  // namespace
}  // namespace quillfern
