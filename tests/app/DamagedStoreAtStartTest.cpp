// One damaged page in each table of the main and the vector files, the stores then opened as
// the application opens them at a start, with its background check. Whatever the page held,
// the start ends with a store (the file rebuilt, or kept aside and made anew), one alert, every
// file of the folder found again by its words after the next crawl, and searches that answer
// only what the files really hold: no word finds another file, no vector another piece.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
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

constexpr int kFiles = 16;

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
  sqlite3_prepare_v2(
      db,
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

// What every case starts from, made once per process: two sound files and the folder whose
// files they index. The folder stays where it is, since a local file is known by its device and
// inode.
struct SoundStores {
  test::TempDir root;
  std::map<std::string, std::vector<float>> pieceVectors;  // by the piece's text
  Uuid conversation;
  bool made = false;
};
SoundStores& sound() {
  static SoundStores stores;
  return stores;
}

constexpr const char* kMainFile = "quillfern.db";
constexpr const char* kVectorFile = "quillfern_embeddings.db";

// One damaged page: a table's first leaf damaged whole (SQLite's own check sees it) or in its
// row bytes alone (only what reads the rows can see it; some such damage hides in a row nobody
// misses, and then nothing needs telling), or the root of a table that holds no rows.
struct Damage {
  const char* file;
  const char* table;
  bool whole;
};
std::string nameOf(const ::testing::TestParamInfo<Damage>& info) {
  std::string name = std::string(info.param.file == kMainFile ? "main_" : "vectors_") +
                     info.param.table + (info.param.whole ? "_page" : "_rows");
  for (auto& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

class DamagedStoreAtStartTest : public test::HubFixture,
                                public ::testing::WithParamInterface<Damage> {
 protected:
  void SetUp() override {
    if (!sound().made) makeSoundStores();
    ASSERT_TRUE(sound().made);
    // The folder granted in this test's settings, as the user granted it.
    {
      auto provider = std::make_shared<LocalProvider>(store, llm, localOptions());
      provider->handleLocalPathSelection(std::vector<fs::path>{sound().root / "Docs"});
      linkLocal(provider->dirPaths());
    }
    // The fixture's own stores give way to copies of the sound ones.
    llm.reset();
    indexer.reset();
    store.reset();
    vectors.reset();
    restoreSoundFiles();
  }

  // The sound files in place of whatever a start left (files moved aside included).
  void restoreSoundFiles() {
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (entry.path().filename().string().starts_with("quillfern")) fs::remove(entry.path());
    for (const auto* name : {kMainFile, kVectorFile})
      fs::copy_file(sound().root / name, dir / name);
  }

  void makeSoundStores() {
    auto& made = sound();
    const auto folder = made.root / "Docs";
    fs::create_directories(folder);
    for (int i = 0; i < kFiles; ++i)
      std::ofstream(folder / ("note" + std::to_string(i) + ".txt"))
          << "The harbour ledger " << wordOf(i) << " was filed.";
    auto soundStore = *SqlStore::open(made.root / kMainFile);
    auto keywords = std::make_shared<KeywordIndexer>(soundStore, ContentKey::none());
    auto soundVectors = std::make_shared<EmbeddingsStore>(made.root / kVectorFile);
    auto handler = test::tinyEmbeddingHandler(keywords, soundVectors, hub, false);
    {
      auto provider = std::make_shared<LocalProvider>(soundStore, handler, localOptions());
      provider->handleLocalPathSelection(std::vector<fs::path>{folder});
      linkLocal(provider->dirPaths());
      provider->crawl();
    }
    ASSERT_EQ(soundStore->queryStrings("SELECT id FROM LocalFile WHERE status = 2").size(),
              std::size_t{kFiles});
    // Each piece gets the vector indexing gives it when an online item's text is chunked for
    // the model (the local files are indexed by keywords alone): the text's chunks, each with
    // the tokens chunking gave it.
    auto embedder = test::tinyEmbeddingHandler(keywords, soundVectors, hub);
    const auto trimmed = [](std::string text) {
      text.erase(0, text.find_first_not_of(' '));
      text.erase(text.find_last_not_of(' ') + 1);
      return text;
    };
    std::map<std::string, std::vector<float>> byChunk;
    for (int i = 0; i < kFiles; ++i) {
      const auto chunks = embedder->chunk("The harbour ledger " + wordOf(i) + " was filed.", false);
      ASSERT_EQ(chunks.chunks.size(), 1u);
      const auto list = embedder->embContext()->embeddingTokens(chunks.chunks[0], chunks.tokens[0]);
      const auto vectors = embedder->embContext()->embedLeading(std::span(&list, 1));
      ASSERT_EQ(vectors.size(), 1u);
      byChunk[trimmed(chunks.chunks[0])] = vectors[0];
    }
    soundStore->queryRows(
        "SELECT id, content FROM Indexing ORDER BY id", {}, [&](const Statement& row) {
          const auto text = openText(row.text(1), ContentKey::none());
          const auto vector = byChunk.find(trimmed(text));
          if (vector == byChunk.end()) return true;  // the empty last piece
          EXPECT_TRUE(
              soundVectors->insert(static_cast<std::uint64_t>(row.int64(0)), vector->second));
          made.pieceVectors[text] = vector->second;
          return true;
        });
    ASSERT_GE(made.pieceVectors.size(), std::size_t{kFiles});
    Conversation conversation;
    conversation.id = Uuid::random();
    conversation.mtime = 1;
    ASSERT_TRUE(soundStore->upsertConversation(conversation));
    made.conversation = conversation.id;
    embedder.reset();
    handler.reset();
    keywords.reset();
    soundStore.reset();
    soundVectors.reset();
    for (const auto* name : {kMainFile, kVectorFile})
      ASSERT_FALSE(fs::exists(made.root / (std::string(name) + "-wal")))
          << "a connection is still open";
    made.made = true;
  }

  // A start of the application over the files: its stores, alerts and background check.
  std::unique_ptr<AppServices> start() {
    auto services = std::make_unique<AppServices>();
    StoreLocations locations;
    locations.settings = settings;
    locations.mainDatabase = dir / kMainFile;
    locations.vectors = std::make_shared<EmbeddingsStore>(dir / kVectorFile);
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

  // Starts over the damaged files and checks what the start left: `told` alerts (absent: at
  // most one), every file found again, and no search answering what the files do not hold.
  void comesBack(std::optional<std::size_t> alertsTold, std::string_view table = "") {
    auto services = start();
    ASSERT_TRUE(services->sqlStore->isOpen());
    const auto& aside = services->mainDatabaseDamage.movedAside;
    if (!aside.empty()) {
      EXPECT_TRUE(fs::exists(aside)) << "the damaged file is kept";
    }
    ASSERT_TRUE(test::eventually([&] { return services->storeCheck->checksRun() >= 1; },
                                 std::chrono::seconds(60)));
    const auto told = alertCount();
    if (alertsTold) {
      EXPECT_EQ(told, *alertsTold);
    } else {
      EXPECT_LE(told, 1u);
    }
    // Sound now: another look finds nothing more.
    const auto again = services->storeCheck->checkNow();
    EXPECT_FALSE(again.rebuilt) << again.line;
    EXPECT_EQ(alertCount(), told);

    auto provider =
        std::make_shared<LocalProvider>(services->sqlStore, services->modelHandler, localOptions());
    provider->crawl();
    for (int i = 0; i < kFiles; ++i) {
      const auto name = "note" + std::to_string(i) + ".txt";
      const auto ids = services->sqlStore->queryStrings(
          "SELECT id FROM LocalFile WHERE name = ?1 OR name LIKE '%/' || ?1", {name});
      ASSERT_EQ(ids.size(), 1u) << name;
      const auto hits = services->keywordIndexer->searchDocuments(wordOf(i), SearchFilters{});
      ASSERT_FALSE(hits.empty()) << name << " is not found again";
      for (const auto& hit : hits)
        EXPECT_EQ(hit.id, ids.front()) << wordOf(i) << " finds another file";
    }
    // A piece's own vector finds that piece, or nothing where the vectors were made again.
    auto vectorStore = services->modelHandler->embeddingsStore();
    for (const auto& [text, vector] : sound().pieceVectors) {
      const auto nearest = vectorStore->search(vector, 1);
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
    if (table != "ConversationHistory") {
      EXPECT_EQ(services->sqlStore->loadConversation(sound().conversation).has_value(),
                aside.empty())
          << "the conversations stay, but in a file moved aside";
    }
    provider.reset();
    services->shutDown();
  }

  std::size_t alertCount() {
    std::lock_guard lock(alertsMutex);
    return alerts.size();
  }

  std::mutex alertsMutex;
  std::vector<std::string> alerts;
};

// Every table of both files, by the names their schemas give (an FTS5 or vec0 table's shadow
// tables are tables of their own), with whether the sound files hold rows in it.
const struct {
  const char* file;
  const char* table;
  bool holdsRows;
} kTables[] = {
    // The main file.
    {kMainFile, "BoxFile", false},
    {kMainFile, "CalendarEntryKeywordRows", false},
    {kMainFile, "CalendarEntryKeywords_config", true},
    {kMainFile, "CalendarEntryKeywords_content", false},
    {kMainFile, "CalendarEntryKeywords_data", true},
    {kMainFile, "CalendarEntryKeywords_docsize", false},
    {kMainFile, "CalendarEntryKeywords_idx", false},
    {kMainFile, "ChunkKeywordRows", true},
    {kMainFile, "ChunkKeywords", true},
    {kMainFile, "ConversationHistory", true},
    {kMainFile, "DocumentKeywordPieces", false},
    {kMainFile, "DocumentKeywordRows", true},
    {kMainFile, "DocumentKeywordTimes", true},
    {kMainFile, "DocumentKeywordTokens", false},
    {kMainFile, "DocumentKeywords_config", true},
    {kMainFile, "DocumentKeywords_content", true},
    {kMainFile, "DocumentKeywords_data", true},
    {kMainFile, "DocumentKeywords_idx", true},
    {kMainFile, "DocumentMetadataRows", true},
    {kMainFile, "DocumentMetadata_config", true},
    {kMainFile, "DocumentMetadata_content", true},
    {kMainFile, "DocumentMetadata_data", true},
    {kMainFile, "DocumentMetadata_idx", true},
    {kMainFile, "DropboxFile", false},
    {kMainFile, "GoogleCalendar", false},
    {kMainFile, "GoogleFile", false},
    {kMainFile, "GoogleMail", false},
    {kMainFile, "Indexing", true},
    {kMainFile, "KeywordOnlyItems", false},
    {kMainFile, "KeywordVocabulary", true},
    {kMainFile, "LocalFile", true},
    {kMainFile, "LocalFileVersions", true},
    {kMainFile, "LocalSkipDirectories", false},
    {kMainFile, "MicrosoftCalendar", false},
    {kMainFile, "MicrosoftFile", false},
    {kMainFile, "MicrosoftMail", false},
    {kMainFile, "RealtimeConversationList", false},
    {kMainFile, "RecentClicks_config", true},
    {kMainFile, "RecentClicks_content", false},
    {kMainFile, "RecentClicks_data", true},
    {kMainFile, "RecentClicks_docsize", false},
    {kMainFile, "RecentClicks_idx", false},
    {kMainFile, "RecentEntries_config", true},
    {kMainFile, "RecentEntries_content", false},
    {kMainFile, "RecentEntries_data", true},
    {kMainFile, "RecentEntries_docsize", false},
    {kMainFile, "RecentEntries_idx", false},
    {kMainFile, "SlackChannel", false},
    {kMainFile, "TeamsMessage", false},
    // The vector file.
    {kVectorFile, "Embeddings_chunks", true},
    {kVectorFile, "Embeddings_info", true},
    {kVectorFile, "Embeddings_rowids", true},
    {kVectorFile, "Embeddings_vector_chunks00", true},
    {kVectorFile, "sqlite_sequence", true},
};

std::vector<Damage> everyDamage() {
  std::vector<Damage> all;
  for (const auto& t : kTables) {
    all.push_back({t.file, t.table, true});
    if (t.holdsRows) all.push_back({t.file, t.table, false});
  }
  return all;
}

TEST_P(DamagedStoreAtStartTest, ComesBackWithOneAlert) {
  const Damage damage = GetParam();
  const fs::path file = dir / damage.file;
  std::int64_t pageSize = 4096;
  const auto trees = tablesOf(file, pageSize);
  const auto tree = trees.find(damage.table);
  ASSERT_NE(tree, trees.end()) << "no such table";
  ASSERT_TRUE(damage.whole || tree->second.holdsRows);
  damagePage(file, tree->second.page, pageSize, damage.whole);

  comesBack(damage.whole ? 1u : std::optional<std::size_t>(), damage.table);
}

INSTANTIATE_TEST_SUITE_P(EveryTable, DamagedStoreAtStartTest, ::testing::ValuesIn(everyDamage()),
                         nameOf);

// Sound files: the start and its check say nothing and keep every vector, the comparison of
// the vectors with their pieces' texts included.
using SoundStoreAtStartTest = DamagedStoreAtStartTest;
TEST_F(SoundStoreAtStartTest, NothingIsToldOrRebuilt) {
  auto services = start();
  ASSERT_TRUE(test::eventually([&] { return services->storeCheck->checksRun() >= 1; },
                               std::chrono::seconds(60)));
  EXPECT_EQ(alertCount(), 0u);
  const auto again = services->storeCheck->checkNow();
  EXPECT_FALSE(again.vectorsDamaged);
  EXPECT_TRUE(again.damagedTables.empty());
  for (const auto& [text, vector] : sound().pieceVectors) {
    const auto nearest = services->modelHandler->embeddingsStore()->search(vector, 1);
    EXPECT_TRUE(nearest && !nearest->empty()) << "the vector of " << text << " is kept";
  }
  services->shutDown();
}

// A main database this build cannot use (one of a newer build's schema) is left as it is, and
// the user is told at every start that nothing can be searched.
using NoStoreAtStartTest = DamagedStoreAtStartTest;
TEST_F(NoStoreAtStartTest, IsToldAtEveryStart) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir / kMainFile).c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 999", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    auto services = start();
    EXPECT_FALSE(services->sqlStore->isOpen());
    EXPECT_EQ(services->mainDatabaseError, StoreError::NewerSchema);
    EXPECT_TRUE(services->mainDatabaseDamage.movedAside.empty()) << "the file stays";
    std::lock_guard lock(alertsMutex);
    ASSERT_EQ(alerts.size(), static_cast<std::size_t>(run));
    EXPECT_EQ(alerts.back(), AppServices::kStoreUnavailableText);
  }
  EXPECT_TRUE(fs::exists(dir / kMainFile));
}

// A file whose header is damaged cannot be read at all: it is kept aside and a new one made.
using UnreadableStoreAtStartTest = DamagedStoreAtStartTest;
TEST_F(UnreadableStoreAtStartTest, IsKeptAsideAndMadeAgain) {
  for (const auto* name : {kMainFile, kVectorFile}) {
    SCOPED_TRACE(name);
    restoreSoundFiles();
    {
      std::lock_guard lock(alertsMutex);
      alerts.clear();
    }
    damagePage(dir / name, 1, 150, false);  // its first 100 bytes
    comesBack(1u);
    const auto kept = dir / (std::string(name) + ".damaged-1");
    EXPECT_TRUE(fs::exists(kept)) << "the damaged file is kept";
  }
}

// The case table names every table the sound files hold, so that a new one is damaged too.
using DamagedStoreTablesTest = DamagedStoreAtStartTest;
TEST_F(DamagedStoreTablesTest, TheCasesNameEveryTable) {
  for (const auto* name : {kMainFile, kVectorFile}) {
    std::int64_t pageSize = 0;
    for (const auto& [table, tree] : tablesOf(dir / name, pageSize)) {
      const bool listed = std::any_of(std::begin(kTables), std::end(kTables), [&](const auto& t) {
        return t.file == std::string_view(name) && t.table == table &&
               t.holdsRows == tree.holdsRows;
      });
      EXPECT_TRUE(listed) << "{k" << (name == std::string_view(kMainFile) ? "Main" : "Vector")
                          << "File, \"" << table << "\", " << (tree.holdsRows ? "true" : "false")
                          << "},";
    }
  }
}

}  // namespace
}  // namespace quillfern
