// One damaged page in each table of the main and the vector files, the stores then opened as
// the application opens them at a start, with its background check. Whatever the page held,
// the start ends with a store (the file rebuilt, or kept aside and made anew), one alert, every
// file of the folder found again by its words after the next crawl, and searches that answer
// only what the files really hold: no word finds another file, no vector another piece.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <map>
#include <mutex>

#include "app/AppServices.h"
#include "app/KeywordIndexUpgrade.h"
#include "inference/StoreHealthCheck.h"
#include "runtime/SealedText.h"
#include "storage/StoreDamage.h"
#include "tests/fixtures/Eventually.h"
#include "tests/fixtures/TinyModels.h"
#include "tests/sync/HubFixture.h"

namespace quillfern {
namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 40;

// Far apart from each other, so that no file is found through another's word.
std::string wordOf(int i) {
  std::string word = "zq";
  std::uint32_t n = static_cast<std::uint32_t>(i) * 2654435761u;
  for (int letter = 0; letter < 6; ++letter, n /= 26) word += static_cast<char>('a' + n % 26);
  return word;
}

sqlite3* openReadOnly(const fs::path& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return nullptr;
  }
  return db;
}

// Every b-tree of a file that belongs to a table (an FTS5 or vec0 table's shadow tables are
// tables of their own) with the page to damage: the first leaf that holds rows, or the root of
// one that holds none.
struct Tree {
  std::int64_t page = 0;
  bool holdsRows = false;
};
std::map<std::string, Tree> tablesOf(const fs::path& file, std::int64_t& pageSize) {
  std::map<std::string, Tree> trees;
  sqlite3* db = openReadOnly(file);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT s.name, s.rootpage, (SELECT min(d.pageno) FROM dbstat d WHERE d.name = "
                     "s.name AND d.pagetype = 'leaf' AND d.ncell > 0) FROM sqlite_schema s WHERE "
                     "s.type = 'table' AND s.rootpage > 0",
                     -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const bool rows = sqlite3_column_type(stmt, 2) != SQLITE_NULL;
    trees[reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))] =
        Tree{sqlite3_column_int64(stmt, rows ? 2 : 1), rows};
  }
  sqlite3_finalize(stmt);
  sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &stmt, nullptr);
  if (sqlite3_step(stmt) == SQLITE_ROW) pageSize = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
  return trees;
}

// XORs bytes of the page: all of them, or 100 near its end. A leaf keeps its first cells at
// its end, so those are row bytes, not the page's own structure.
void damagePage(const fs::path& file, std::int64_t page, std::int64_t pageSize, bool whole) {
  std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
  const std::int64_t length = whole ? pageSize : 100;
  std::string bytes(static_cast<std::size_t>(length), '\0');
  const std::int64_t offset = whole ? (page - 1) * pageSize : page * pageSize - 150;
  io.seekg(offset);
  io.read(bytes.data(), length);
  for (auto& b : bytes) b = static_cast<char>(b ^ 0x5a);
  io.seekp(offset);
  io.write(bytes.data(), length);
}

class DamagedStoreAtStartTest : public test::HubFixture {
 protected:
  void SetUp() override {
    folder = dir / "Docs";
    fs::create_directories(folder);
    for (int i = 0; i < kFiles; ++i)
      std::ofstream(folder / ("note" + std::to_string(i) + ".txt"))
          << "The harbour ledger " << wordOf(i) << " was filed.";
    {
      auto provider = std::make_shared<LocalProvider>(store, llm, localOptions());
      provider->handleLocalPathSelection(std::vector<fs::path>{folder});
      linkLocal(provider->dirPaths());
      provider->crawl();
    }
    ASSERT_EQ(store->queryStrings("SELECT id FROM LocalFile WHERE status = 2").size(),
              std::size_t{kFiles});
    // Each piece gets the vector the model gives its text, as an online item's pieces do.
    {
      auto embedder = test::tinyEmbeddingHandler(indexer, vectors, hub);
      std::vector<std::uint64_t> ids;
      std::vector<std::string> texts;
      store->queryRows("SELECT id, content FROM Indexing ORDER BY id", {},
                       [&](const Statement& row) {
                         ids.push_back(static_cast<std::uint64_t>(row.int64(0)));
                         texts.push_back(openText(row.text(1), ContentKey::none()));
                         return true;
                       });
      auto made = embedder->embedAsPieces(texts);
      ASSERT_TRUE(made);
      for (std::size_t i = 0; i < ids.size(); ++i) {
        ASSERT_EQ((*made)[i].size(), std::size_t{EmbeddingsStore::kEmbeddingDimensions});
        ASSERT_TRUE(vectors->insert(ids[i], (*made)[i]));
        pieceVectors[texts[i]] = (*made)[i];
      }
    }
    ASSERT_GE(pieceVectors.size(), std::size_t{kFiles});
    Conversation conversation;
    conversation.id = Uuid::random();
    conversation.mtime = 1;
    ASSERT_TRUE(store->upsertConversation(conversation));
    conversationId = conversation.id;
    llm.reset();
    indexer.reset();
    store.reset();
    vectors.reset();
    for (const auto* name : {"quillfern.db", "quillfern_embeddings.db"}) {
      ASSERT_FALSE(fs::exists(dir / (std::string(name) + "-wal"))) << "a connection is still open";
      fs::copy_file(dir / name, dir / (std::string(name) + ".sound"));
    }
  }

  // Both files as they were before any damage; nothing else beside them.
  void restore() {
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const auto name = entry.path().filename().string();
      if (name.starts_with("quillfern") && !name.ends_with(".sound")) fs::remove(entry.path());
    }
    for (const auto* name : {"quillfern.db", "quillfern_embeddings.db"})
      fs::copy_file(dir / (std::string(name) + ".sound"), dir / name);
  }

  // A start of the application over the files: its stores, alerts and background check.
  std::unique_ptr<AppServices> start() {
    auto services = std::make_unique<AppServices>();
    StoreLocations locations;
    locations.settings = settings;
    locations.mainDatabase = dir / "quillfern.db";
    locations.vectors = std::make_shared<EmbeddingsStore>(dir / "quillfern_embeddings.db");
    locations.analytics = &analytics;
    locations.modelLog = [](LogLevel, std::string_view) {};
    locations.contentKey = ContentKey::none();
    locations.storeAlert = [this](std::string_view text) {
      std::lock_guard lock(alertsMutex);
      alerts.emplace_back(text);
    };
    locations.embeddingModel = test::tinyEmbeddingConfig().modelPath;
    openStores(*services, locations);
    startKeywordIndexUpgrade(*services, settings);
    EXPECT_TRUE(services->keywordIndexUpgrade->wait());
    services->raiseStoreAlerts();
    services->startStoreCheck(std::chrono::milliseconds(0));
    return services;
  }

  std::size_t alertCount() {
    std::lock_guard lock(alertsMutex);
    return alerts.size();
  }

  fs::path folder;
  std::map<std::string, std::vector<float>> pieceVectors;  // by the piece's text
  Uuid conversationId;
  std::mutex alertsMutex;
  std::vector<std::string> alerts;
};

TEST_F(DamagedStoreAtStartTest, EveryTableOfBothFilesComesBackWithOneAlert) {
  // Each b-tree's first leaf, damaged whole (SQLite's own check sees it) or in its row bytes
  // alone (only what reads the rows can see it; some such damage hides in a row nobody
  // misses, and then nothing is told).
  struct Case {
    fs::path file;
    std::string table;
    std::int64_t page = 0;
    bool whole = false;
  };
  std::vector<Case> cases;
  std::int64_t pageSize = 4096;
  for (const auto* name : {"quillfern.db", "quillfern_embeddings.db"}) {
    for (const auto& [table, tree] : tablesOf(dir / name, pageSize)) {
      cases.push_back({dir / name, table, tree.page, true});
      if (tree.holdsRows) cases.push_back({dir / name, table, tree.page, false});
    }
  }
  std::set<std::string> withRows;
  for (const auto& c : cases)
    if (!c.whole) withRows.insert(c.table);
  for (const char* table : {"KeywordVocabulary", "Indexing", "LocalFile", "DocumentKeywords_data",
                            "ConversationHistory", "Embeddings_vector_chunks00", "Embeddings_rowids",
                            "Embeddings_chunks"})
    EXPECT_TRUE(withRows.contains(table)) << table << " holds no rows to damage";

  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string() + ": " + c.table + (c.whole ? ", whole page" : ", rows"));
    restore();
    damagePage(c.file, c.page, pageSize, c.whole);
    {
      std::lock_guard lock(alertsMutex);
      alerts.clear();
    }
    auto services = start();
    ASSERT_TRUE(services->sqlStore->isOpen());
    const auto& aside = services->mainDatabaseDamage.movedAside;
    if (!aside.empty()) {
      EXPECT_TRUE(fs::exists(aside)) << "the damaged file is kept";
    }
    ASSERT_TRUE(test::eventually([&] { return services->storeCheck->checksRun() >= 1; },
                                 std::chrono::seconds(60)));
    const auto told = alertCount();
    if (c.whole) {
      EXPECT_EQ(told, 1u);
    } else {
      EXPECT_LE(told, 1u);
    }
    // Sound now: another look finds nothing more.
    const auto again = services->storeCheck->checkNow();
    EXPECT_FALSE(again.rebuilt) << again.line;
    EXPECT_EQ(alertCount(), told);

    auto provider = std::make_shared<LocalProvider>(services->sqlStore, services->modelHandler,
                                                    localOptions());
    provider->crawl();
    for (int i = 0; i < kFiles; ++i) {
      const auto name = "note" + std::to_string(i) + ".txt";
      const auto ids =
          services->sqlStore->queryStrings("SELECT id FROM LocalFile WHERE name = ?1 OR name LIKE '%/' || ?1", {name});
      ASSERT_EQ(ids.size(), 1u) << name;
      const auto hits = services->keywordIndexer->searchDocuments(wordOf(i), SearchFilters{});
      ASSERT_FALSE(hits.empty()) << name << " is not found again";
      for (const auto& hit : hits)
        EXPECT_EQ(hit.id, ids.front()) << wordOf(i) << " finds another file";
    }
    // A piece's own vector finds that piece, or nothing where the vectors were made again.
    auto vectors = services->modelHandler->embeddingsStore();
    for (const auto& [text, vector] : pieceVectors) {
      const auto nearest = vectors->search(vector, 1);
      if (!nearest || nearest->empty()) continue;
      std::string found;
      services->sqlStore->queryRows("SELECT content FROM Indexing WHERE id = ?",
                                    {static_cast<std::int64_t>(nearest->front().first)},
                                    [&](const Statement& row) {
                                      found = openText(row.text(0), ContentKey::none());
                                      return false;
                                    });
      EXPECT_EQ(found, text) << "a vector answers for another piece";
    }
    if (c.table != "ConversationHistory") {
      EXPECT_EQ(services->sqlStore->loadConversation(conversationId).has_value(), aside.empty())
          << "the conversations stay, but in a file moved aside";
    }
    provider.reset();
    services->shutDown();
  }
}

}  // namespace
}  // namespace quillfern
