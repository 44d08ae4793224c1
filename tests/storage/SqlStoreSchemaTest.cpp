/*
 * Checks the layout of the store's database file: what a fresh file holds, what reopening,
 * dropping and recreating do to it, and how files of earlier builds catch up through runMigrations
 * or the rebuild of an earlier layout. The store under test makes the changes, while RawDb reads,
 * and at times alters, the same file over a second SQLite connection, so a test sees what reached
 * the file and not only what the store reports. kFreshSchema is the shared yardstick, so a change
 * to the store's tables or indexes has to be repeated there. Several tests end a block to close
 * the store before the file is altered or opened again.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "storage/SqlStore.h"
#include "storage/StoreUtils.h"
#include "tests/fixtures/LegacyMainDatabase.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

// The schema as SQLite keeps it in a fresh file ("IF NOT EXISTS" and leading blanks are
// not stored). Written out here on purpose, apart from the store's own list.
const std::map<std::string, std::string> kFreshSchema = {
    {"Indexing",
     "CREATE TABLE Indexing(\n    id INT PRIMARY KEY,\n    account CHAR(63),\n    table_id INT,\n"
     "    source TINYINT,\n    metadata_id CHAR(255),\n    modified DOUBLE DEFAULT 0,\n"
     "    content VARCHAR(8191) NOT NULL)"},
    {"LocalFile",
     "CREATE TABLE LocalFile(\n    id CHAR(255) PRIMARY KEY,\n    name VARCHAR(255),\n"
     "    source TINYINT,\n    mimetype VARCHAR(255),\n    modified DOUBLE NOT NULL,\n"
     "    status INT32 DEFAULT 0,\n    recrawl INT8 DEFAULT 0)"},
    {"LocalSkipDirectories",
     "CREATE TABLE LocalSkipDirectories(\n        name CHAR(512) PRIMARY KEY)"},
    {"BoxFile",
     "CREATE TABLE BoxFile(\n    id CHAR(255),\n    name VARCHAR(255),\n    account CHAR(63),\n"
     "    rev VARCHAR(255) NOT NULL,\n    modified DOUBLE NOT NULL,\n    status INT DEFAULT 0,\n"
     "    recrawl INT8 DEFAULT 0,\n    PRIMARY KEY (id, account))"},
    {"DropboxFile",
     "CREATE TABLE DropboxFile(\n    id CHAR(255),\n    name VARCHAR(255),\n    account CHAR(63),\n"
     "    rev VARCHAR(255) NOT NULL,\n    modified DOUBLE NOT NULL,\n    status INT DEFAULT 0,\n"
     "    recrawl INT8 DEFAULT 0,\n    PRIMARY KEY (id, account))"},
    {"GoogleMail",
     "CREATE TABLE GoogleMail(\n    id CHAR(255),\n    account CHAR(63),\n    threadId CHAR(255),\n"
     "    sender VARCHAR(127),\n    subject VARCHAR(255),\n    modified DOUBLE NOT NULL,\n"
     "    status INT32 DEFAULT 0,\n    isMailingList INT DEFAULT 0,\n    recrawl INT8 DEFAULT 0,\n"
     "    PRIMARY KEY (id, account))"},
    {"GoogleFile",
     "CREATE TABLE GoogleFile(\n    id CHAR(255),\n    name VARCHAR(255),\n    account CHAR(63),\n"
     "    source TINYINT,\n    mimetype VARCHAR(255),\n    webLink VARCHAR(1023),\n"
     "    modified DOUBLE NOT NULL,\n    sharedBy VARCHAR(255),\n    status INT DEFAULT 0,\n"
     "    recrawl INT8 DEFAULT 0,\n    PRIMARY KEY (id, account))"},
    {"TeamsMessage",
     "CREATE TABLE TeamsMessage(\n    id VARCHAR(127),\n    account CHAR(63),\n"
     "    teamId VARCHAR(127),\n    channelId VARCHAR(127),\n    subject VARCHAR(1023),\n"
     "    webLink VARCHAR(1023),\n    modified DOUBLE NOT NULL,\n    status INT32 DEFAULT 0,\n"
     "    recrawl INT8 DEFAULT 0,\n    PRIMARY KEY (id, account))"},
    {"GoogleCalendar",
     "CREATE TABLE GoogleCalendar(\n    id CHAR(255),\n    account CHAR(63),\n"
     "    summary VARCHAR(255),\n    startTime VARCHAR(128),\n    endTime VARCHAR(128),\n"
     "    webLink VARCHAR(1023),\n    modified DOUBLE NOT NULL,\n    status INT32 DEFAULT 0,\n"
     "    recrawl INT8 DEFAULT 0,\n    PRIMARY KEY (id, account))"},
    {"SlackChannel",
     "CREATE TABLE SlackChannel(\n    id VARCHAR(127),\n    name VARCHAR(255),\n"
     "    account CHAR(63),\n    teamId VARCHAR(127),\n    source TINYINT,\n"
     "    modified DOUBLE NOT NULL,\n    status INT DEFAULT 0,\n    recrawl INT8 DEFAULT 0,\n"
     "    PRIMARY KEY (id, account))"},
    {"MicrosoftFile",
     "CREATE TABLE MicrosoftFile(\n    id CHAR(255),\n    name VARCHAR(255),\n    account "
     "CHAR(63),\n"
     "    mimetype VARCHAR(255),\n    downloadUrl VARCHAR(2048),\n    webLink VARCHAR(1023),\n"
     "    modified DOUBLE NOT NULL,\n    createdBy VARCHAR(255),\n    status INT DEFAULT 0,\n"
     "    recrawl INT8 DEFAULT 0,\n    PRIMARY KEY (id, account))"},
    {"MicrosoftMail",
     "CREATE TABLE MicrosoftMail(\n    id CHAR(255),\n    account CHAR(63),\n    threadId "
     "CHAR(255),\n"
     "    sender VARCHAR(127),\n    subject VARCHAR(255),\n    webLink VARCHAR(1023),\n"
     "    modified DOUBLE NOT NULL,\n    status INT DEFAULT 0,\n    isMailingList INT DEFAULT 0,\n"
     "    recrawl INT8 DEFAULT 0,\n    PRIMARY KEY (id, account))"},
    {"MicrosoftCalendar",
     "CREATE TABLE MicrosoftCalendar(\n    id CHAR(255),\n    account CHAR(63),\n"
     "    summary VARCHAR(255),\n    startTime VARCHAR(128),\n    endTime VARCHAR(128),\n"
     "    webLink VARCHAR(1023),\n    modified DOUBLE NOT NULL,\n    status INT32 DEFAULT 0,\n"
     "    recrawl INT8 DEFAULT 0,\n    PRIMARY KEY (id, account))"},
    {"ConversationHistory",
     "CREATE TABLE ConversationHistory(\n    id CHAR(255) PRIMARY KEY,\n    mtime INT64 NOT NULL,\n"
     "    encodedHistory TEXT)"},
    {"conv_history_mtime", "CREATE INDEX conv_history_mtime on ConversationHistory(mtime)"},
    {"RealtimeConversationList",
     "CREATE TABLE RealtimeConversationList(\n    id CHAR(255) PRIMARY KEY)"},
    {"DocumentKeywords",
     "CREATE VIRTUAL TABLE DocumentKeywords USING fts5(id UNINDEXED, account UNINDEXED, "
     "source UNINDEXED, table_id UNINDEXED, keywords, columnsize=0)"},
    {"DocumentMetadata",
     "CREATE VIRTUAL TABLE DocumentMetadata USING fts5(id UNINDEXED, account UNINDEXED, "
     "documentType, creator, timestamp UNINDEXED, columnsize=0)"},
    {"ChunkKeywords", "CREATE TABLE ChunkKeywords(id, metadata_id, account, table_id, keywords)"},
    {"CalendarEntryKeywords",
     "CREATE VIRTUAL TABLE CalendarEntryKeywords USING fts5(id, account, source, table_id, start, "
     "end, keywords)"},
    {"RecentEntries",
     "CREATE VIRTUAL TABLE RecentEntries USING fts5(id, account, creator, document_type, "
     "timestamp, title, deeplink, table_id, entry_type, summary)"},
    {"RecentClicks",
     "CREATE VIRTUAL TABLE RecentClicks USING fts5(title, deeplink, timestamp, isCalendarEntry, "
     "table_id, summary)"},
    // Beside the schema: each local file's version.
    {"LocalFileVersions",
     "CREATE TABLE LocalFileVersions(id TEXT PRIMARY KEY NOT NULL, modified_ns INTEGER NOT NULL, "
     "size INTEGER NOT NULL) WITHOUT ROWID"},
    // The keyword tables' lookup tables.
    {"DocumentKeywordRows",
     "CREATE TABLE DocumentKeywordRows(account, id, row INTEGER NOT NULL, source, PRIMARY KEY "
     "(account, id, row)) WITHOUT ROWID"},
    {"DocumentKeywordTokens",
     "CREATE TABLE DocumentKeywordTokens(token TEXT NOT NULL, row INTEGER NOT NULL, PRIMARY KEY "
     "(token, row)) WITHOUT ROWID"},
    {"KeywordVocabulary",
     "CREATE TABLE KeywordVocabulary(token TEXT PRIMARY KEY NOT NULL) WITHOUT ROWID"},
    {"ChunkKeywordRows",
     "CREATE TABLE ChunkKeywordRows(account, metadata_id, row INTEGER NOT NULL, PRIMARY KEY "
     "(account, metadata_id, row)) WITHOUT ROWID"},
    {"DocumentMetadataRows",
     "CREATE TABLE DocumentMetadataRows(account, id, row INTEGER NOT NULL, PRIMARY KEY (account, "
     "id, row)) WITHOUT ROWID"},
    {"CalendarEntryKeywordRows",
     "CREATE TABLE CalendarEntryKeywordRows(row INTEGER PRIMARY KEY, id, account, source)"},
    {"calendar_entry_keyword_rows_key",
     "CREATE INDEX calendar_entry_keyword_rows_key ON CalendarEntryKeywordRows(account, id)"},
    {"DocumentKeywordTimes", "CREATE TABLE DocumentKeywordTimes(row INTEGER PRIMARY KEY, newest)"},
    {"DocumentKeywordPieces",
     "CREATE TABLE DocumentKeywordPieces(piece INTEGER PRIMARY KEY, row INTEGER NOT NULL)"},
    {"document_keyword_pieces_row",
     "CREATE INDEX document_keyword_pieces_row ON DocumentKeywordPieces(row)"},
    // Beside the schema: the pieces by item, and the metadata by time and of no identity.
    {"indexing_item", "CREATE INDEX indexing_item ON Indexing(metadata_id, account)"},
    {"document_metadata_time",
     "CREATE INDEX document_metadata_time ON DocumentMetadata_content(c4)"},
    {"document_metadata_unnamed",
     "CREATE INDEX document_metadata_unnamed ON DocumentMetadata_content(id) WHERE c0 IS NULL OR "
     "c0 = '' OR c0 = x'' OR c1 IS NULL OR c1 = '' OR c1 = x''"},
};

// Direct access to a database file, apart from the store under test.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& file) { sqlite3_open(file.c_str(), &db_); }
  // sqlite3_close refuses to close while a statement is still open, which is why rows() finalizes
  // its statement before it returns.
  ~RawDb() { sqlite3_close(db_); }

  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* stmt = nullptr;
    // On a failed prepare SQLite leaves stmt null, so this early return has nothing to finalize.
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return out;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const auto* t = sqlite3_column_text(stmt, i);
        // SQL NULL arrives as a null pointer, from which a std::string must not be built; the
        // marker also keeps NULL apart from an empty string.
        row.emplace_back(t != nullptr ? reinterpret_cast<const char*>(t) : "<null>");
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return out;
  }

  // name -> stored statement, for the store's own tables and index (no FTS5 shadow tables).
  std::map<std::string, std::string> schema() {
    std::map<std::string, std::string> out;
    for (auto& r : rows("SELECT name, sql FROM sqlite_master")) {
      // FTS5 keeps its data in tables such as DocumentKeywords_data, and SQLite names its
      // automatic indexes sqlite_autoindex_..., so a name with an underscore is taken only if
      // kFreshSchema lists it. A new table without an underscore shows up by itself and fails the
      // comparison; a new index named like indexing_item shows up only once it has an entry there.
      if (kFreshSchema.count(r[0]) != 0 || r[0].find('_') == std::string::npos) out[r[0]] = r[1];
    }
    return out;
  }

  // A table that does not exist gives an empty set, not an error. Being a set, the result says
  // nothing about the order of the columns.
  std::set<std::string> columns(const std::string& table) {
    std::set<std::string> out;
    for (auto& r : rows("SELECT name FROM pragma_table_info('" + table + "')")) out.insert(r[0]);
    return out;
  }

  // Every row of a table, each as its columns joined, sorted.
  std::vector<std::string> dump(const std::string& table, const std::vector<std::string>& cols) {
    // Builds one SQL expression per row: the columns id and name become quote(id) || '|' ||
    // quote(name). Without quote(), a single NULL would turn the whole joined row into NULL; with
    // it, NULL reads as the word NULL and the number 1 stays distinct from the text '1'.
    std::string list;
    for (const auto& c : cols) list += (list.empty() ? "" : " || '|' || ") + ("quote(" + c + ")");
    std::vector<std::string> out;
    for (auto& r : rows("SELECT " + list + " FROM " + table)) out.push_back(r[0]);
    // A SELECT without ORDER BY promises no order, so two dumps can be compared only after
    // sorting.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST(SqlStoreSchema, FreshFileHoldsExactlyTheSchema) {
  test::TempDir dir;
  const auto file = dir / "quillfern.db";
  auto store = SqlStore::open(file);
  ASSERT_TRUE(store.has_value());
  EXPECT_TRUE((*store)->isOpen());
  EXPECT_TRUE((*store)->hasEventQueryClient());
  // 22 matches the entries of kFreshSchema from Indexing to RecentClicks: 21 tables and the index
  // conv_history_mtime. The 14 entries after them are in a fresh file too but are not part of this
  // list.
  EXPECT_EQ(SqlStore::schema().size(), 22u);
  // Whole maps are compared, so the statement text counts down to its blanks and line breaks, and
  // a surplus table fails as a missing one does. The store is still open here; the second
  // connection sees its tables because they are committed.
  EXPECT_EQ(RawDb(file).schema(), kFreshSchema);
  RawDb raw(file);
  EXPECT_EQ(raw.rows("PRAGMA user_version")[0][0], std::to_string(SqlStore::kSchemaVersion));
  // A write-ahead log, NORMAL syncing and a 64 MB page cache on the store's connection.
  const std::pair<const char*, const char*> kPragmas[] = {
      {"PRAGMA journal_mode", "wal"}, {"PRAGMA synchronous", "1"}, {"PRAGMA cache_size", "-65536"}};
  // Asked through the store, because synchronous and cache_size belong to a connection and RawDb
  // would answer with its own. SQLite reports NORMAL as 1, and a negative cache size counts KiB:
  // 65536 / 1024 = 64 MB.
  for (const auto& [pragma, value] : kPragmas) {
    EXPECT_EQ((*store)->queryStrings(pragma), std::vector<std::string>{value}) << pragma;
  }
}

TEST(SqlStoreSchema, ReopeningChangesNothing) {
  test::TempDir dir;
  const auto file = dir / "quillfern.db";
  { ASSERT_TRUE(SqlStore::open(file).has_value()); }
  {
    auto store = SqlStore::open(file);
    ASSERT_TRUE(store.has_value());
    // A row of data, so that the last check can tell a table left alone from one dropped and
    // created again with the same statement.
    EXPECT_TRUE((*store)->execute("INSERT INTO RealtimeConversationList(id) VALUES (?)", {"A"}));
  }
  // Taken after the second open and compared after the third. The rows are compared in the order
  // sqlite_master returns them, without sorting.
  auto before = RawDb(file).rows("SELECT type, name, tbl_name, sql FROM sqlite_master");
  { ASSERT_TRUE(SqlStore::open(file).has_value()); }
  RawDb raw(file);
  EXPECT_EQ(raw.rows("SELECT type, name, tbl_name, sql FROM sqlite_master"), before);
  EXPECT_EQ(raw.rows("SELECT id FROM RealtimeConversationList").size(), 1u);
}

TEST(SqlStoreSchema, PiecesOfAnEarlierBuildGetTheirIndexByItemLaterOrAtOpen) {
  test::TempDir dir;
  const auto file = dir / "quillfern.db";
  // Asks SQLite how it would look up pieces by item. The last column of EXPLAIN QUERY PLAN is the
  // readable detail, which names the index used, so finding indexing_item in it proves that the
  // index exists and also that it serves this query.
  const auto plan = [&] {
    std::string details;
    for (const auto& row : RawDb(file).rows("EXPLAIN QUERY PLAN SELECT id FROM Indexing WHERE "
                                            "account = 'A' AND metadata_id = 'd'"))
      details += row.back();
    return details;
  };
  // An earlier build's file: pieces, and no index by item.
  const auto asAnEarlierBuild = [&] {
    // rows() does not report a failed DROP, so the plan is checked right after it; otherwise the
    // later checks could pass on an index that had never gone.
    RawDb(file).rows("DROP INDEX indexing_item");
    ASSERT_EQ(plan().find("indexing_item"), std::string::npos);
  };
  {
    auto store = *SqlStore::open(file);
    // The statement creates the one piece that must still be there at the end, after the index has
    // been dropped twice and built twice.
    ASSERT_TRUE(store->execute(
        "INSERT INTO Indexing(id, account, table_id, source, metadata_id, content) VALUES (1, 'A', "
        "1, 0, 'd', 'text')"));
  }
  asAnEarlierBuild();
  {
    // LeftForLater opens the file without doing the outstanding work and lists it instead. The
    // list can name an index, as here, and not just tables. The plan shows that nothing was built
    // until rebuildTablesOfEarlierLayout is called, after which the list is empty.
    auto store = *SqlStore::open(file, SqlStore::EarlierLayout::LeftForLater);
    EXPECT_EQ(store->tablesOfEarlierLayout(), std::vector<std::string>{"indexing_item"});
    EXPECT_EQ(plan().find("indexing_item"), std::string::npos);
    EXPECT_TRUE(store->rebuildTablesOfEarlierLayout());
    EXPECT_TRUE(store->tablesOfEarlierLayout().empty());
    EXPECT_NE(plan().find("indexing_item"), std::string::npos) << plan();
  }
  asAnEarlierBuild();
  {
    // Without LeftForLater the open does the work itself, so nothing is outstanding by the time it
    // returns.
    auto store = *SqlStore::open(file);
    EXPECT_TRUE(store->tablesOfEarlierLayout().empty());
  }
  EXPECT_NE(plan().find("indexing_item"), std::string::npos) << plan();
  EXPECT_EQ(RawDb(file).rows("SELECT id FROM Indexing").size(), 1u);
}

TEST(SqlStoreSchema, MetadataOfAnEarlierBuildGetsItsIndexesLaterOrAtOpen) {
  test::TempDir dir;
  const auto file = dir / "quillfern.db";
  // The plan of a time filter's read, and of the read of the rows of no identity.
  const auto plans = [&] {
    std::string details;
    // FTS5 names the columns of its content table c0, c1 and so on in declared order, so for
    // DocumentMetadata c0 is id, c1 is account and c4 is timestamp. SQLite uses a partial index
    // only when the query's condition implies the index's own, so the OR terms here have to match
    // those of document_metadata_unnamed.
    for (const char* sql :
         {"EXPLAIN QUERY PLAN SELECT id FROM DocumentMetadata_content WHERE c4 >= 5",
          "EXPLAIN QUERY PLAN SELECT id FROM DocumentMetadata_content WHERE id >= 1 AND id <= 9 "
          "AND (c0 IS NULL OR c0 = '' OR c0 = x'' OR c1 IS NULL OR c1 = '' OR c1 = x'')"}) {
      for (const auto& row : RawDb(file).rows(sql)) details += row.back() + "\n";
    }
    return details;
  };
  // True only if both indexes are used. A false result therefore does not prove that both are
  // gone, only that at least one is not in the plans.
  const auto indexed = [&] {
    const auto p = plans();
    return p.find("document_metadata_time") != std::string::npos &&
           p.find("document_metadata_unnamed") != std::string::npos;
  };
  // An earlier build's file: metadata rows, and neither index.
  const auto asAnEarlierBuild = [&] {
    RawDb(file).rows("DROP INDEX document_metadata_time");
    RawDb(file).rows("DROP INDEX document_metadata_unnamed");
    ASSERT_FALSE(indexed()) << plans();
  };
  SearchFilters dated;
  dated.begin = 5;
  const auto found = [](SqlStore& store, const SearchFilters& filters) {
    const std::vector<std::string> words{"budget"};
    std::vector<std::string> ids;
    // The ids stay in the order the store returned them, so the comparisons below check the order
    // of the results as well as their choice.
    for (const auto& r : store.matchFilteredDocumentKeywords(words, filters))
      ids.push_back(r.id);
    return ids;
  };
  // The newer first.
  const std::vector<std::string> every{"d9", "d7", "d5"};
  // What remains once d5 has been given the time 1, which is below the filter's begin of 5.
  const std::vector<std::string> expected{"d9", "d7"};
  {
    auto store = *SqlStore::open(file);
    EXPECT_TRUE(indexed()) << plans();
    // All ten documents hold the word budget, so only the time filter separates them. Even numbers
    // get the time 0 and odd ones their own number: d1 and d3 fall below 5, while d5, d7 and d9
    // pass. d5 lies exactly on the bound and shows that begin is inclusive.
    for (int i = 0; i < 10; ++i) {
      IndexableDocument doc;
      doc.id = "d" + std::to_string(i);
      doc.account = "A";
      doc.source = 1;
      doc.table_id = 1;
      ASSERT_TRUE(store->replaceDocumentKeywords(doc, {"budget", doc.id}));
      ASSERT_TRUE(store->replaceDocumentMetadata(doc.id, doc.account, i % 2 == 0 ? 0 : i, {}));
    }
    EXPECT_EQ(found(*store, dated), every);
  }
  asAnEarlierBuild();
  {
    auto store = *SqlStore::open(file, SqlStore::EarlierLayout::LeftForLater);
    // The list is compared in order, so the time index has to be named before the other one.
    EXPECT_EQ(store->tablesOfEarlierLayout(),
              (std::vector<std::string>{"document_metadata_time", "document_metadata_unnamed"}));
    EXPECT_FALSE(indexed());
    // Searched alike meanwhile, and written through as before.
    EXPECT_EQ(found(*store, dated), every);
    // Written while both indexes are missing. The search after the rebuild must agree with the one
    // before it, which shows that the new index took in this change and not just the rows from the
    // first open.
    ASSERT_TRUE(store->replaceDocumentMetadata("d5", "A", 1, {}));
    EXPECT_EQ(found(*store, dated), expected);
    EXPECT_TRUE(store->rebuildTablesOfEarlierLayout());
    EXPECT_TRUE(store->tablesOfEarlierLayout().empty());
    EXPECT_TRUE(indexed()) << plans();
    EXPECT_EQ(found(*store, dated), expected);
  }
  asAnEarlierBuild();
  {
    // The plain open has to restore both indexes without a separate rebuild call; the plans are
    // read once this store has been closed.
    auto store = *SqlStore::open(file);
    EXPECT_TRUE(store->tablesOfEarlierLayout().empty());
    EXPECT_EQ(found(*store, dated), expected);
  }
  EXPECT_TRUE(indexed()) << plans();
}

TEST(SqlStoreSchema, OpenFailures) {
  test::TempDir dir;
  // A parent folder that is missing and a path that is itself a folder are told apart: the first
  // gives NoCachesDirectory, the second OpenFailed.
  auto missingFolder = SqlStore::open(dir / "no-such-folder" / "quillfern.db");
  ASSERT_FALSE(missingFolder.has_value());
  EXPECT_EQ(missingFolder.error(), StoreError::NoCachesDirectory);

  std::filesystem::create_directory(dir / "a-folder");
  auto onFolder = SqlStore::open(dir / "a-folder");
  ASSERT_FALSE(onFolder.has_value());
  EXPECT_EQ(onFolder.error(), StoreError::OpenFailed);

  // A component longer than any file system allows is reported, not thrown.
  auto tooLong = SqlStore::open(dir / std::string(300, 'n') / "quillfern.db");
  ASSERT_FALSE(tooLong.has_value());
  EXPECT_EQ(tooLong.error(), StoreError::NoCachesDirectory);
}

// Reads the file in binary mode so that no byte is translated. A file that cannot be opened gives
// an empty string.
std::string fileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SqlStoreSchema, FilesThatAreNotUsableDatabasesAreReportedAndLeftAlone) {
  test::TempDir dir;
  const auto good = dir / "good.db";
  {
    auto store = *SqlStore::open(good);
    // The name is the primary key, so the number at the end keeps the 300 rows distinct. At 201
    // characters or more each they add over 60,000 bytes, so that half of the file is missing real
    // content.
    for (int i = 0; i < 300; ++i) {
      ASSERT_TRUE(store->execute("INSERT INTO LocalSkipDirectories(name) VALUES (?)",
                                 {std::string(200, 'a') + std::to_string(i)}));
    }
  }
  // Read only after the block has closed the store: in WAL mode recent changes may sit in a
  // separate file, and SQLite moves them into the main one when the last connection closes.
  const std::string database = fileBytes(good);
  ASSERT_GT(database.size(), 40'000u);
  std::string smashed = database;
  // An SQLite file starts with a fixed 16-byte signature. Only that is wiped, so the pages behind
  // it are still those of a working database.
  std::fill_n(smashed.begin(), 16, '\0');
  std::string newer = [&] {
    const auto file = dir / "newer.db";
    test::writeFile(file, database);
    // The temporary RawDb is destroyed at the end of this statement, which closes its connection
    // and brings the new version into the main file before fileBytes reads it.
    RawDb(file).rows("PRAGMA user_version = " + std::to_string(SqlStore::kSchemaVersion + 1));
    return fileBytes(file);
  }();
  // The broken files fail in different ways: the one cut in half still begins with a correct
  // header, while the smashed one has intact pages behind a wrong header. The newer one is a sound
  // database one version ahead, and so gets an error of its own.
  const struct {
    const char* name;
    std::string bytes;
    StoreError error;
  } kCases[] = {
      {"garbage", std::string(20'000, '\x5a'), StoreError::NotADatabase},
      {"text", "not a database\n", StoreError::NotADatabase},
      {"cut in half", database.substr(0, database.size() / 2), StoreError::NotADatabase},
      {"smashed header", smashed, StoreError::NotADatabase},
      {"newer schema", newer, StoreError::NewerSchema},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / (std::string(c.name) + ".db");
    test::writeFile(file, c.bytes);
    auto store = SqlStore::open(file);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error(), c.error);
    EXPECT_EQ(fileBytes(file), c.bytes);  // nothing written over it
  }
}

TEST(SqlStoreSchema, DisconnectedStoreFailsQuietly) {
  // A store without a database behind it still takes calls: those with a result answer false,
  // empty or an error, and createTables and dropAllTables simply return.
  auto store = SqlStore::disconnected();
  EXPECT_FALSE(store->isOpen());
  EXPECT_FALSE(store->execute("DELETE FROM Indexing"));
  EXPECT_TRUE(store->queryStrings("SELECT id FROM Indexing").empty());
  EXPECT_FALSE(store->createTable(SqlStore::schema()[0]));
  store->createTables();
  store->dropAllTables();
  EXPECT_FALSE(store->runMigrations(0, 1000).has_value());
}

TEST(SqlStoreSchema, RunnersBindAndSkipEmptyStrings) {
  test::TempDir dir;
  auto store = *SqlStore::open(dir / "quillfern.db");
  // The quote in a'b would end an SQL string literal if the value were pasted into the statement,
  // so its round trip shows that values are bound. SQLite allows NULL in this primary key, so all
  // four inserts succeed, yet queryStrings returns two values: NULL is left out as well as the
  // empty string.
  const SqlValues rows[] = {{"a'b"}, {nullptr}, {""}, {"c"}};
  for (const auto& r : rows) {
    EXPECT_TRUE(store->execute("INSERT INTO LocalSkipDirectories(name) VALUES (?)", r));
  }
  EXPECT_EQ(store->queryStrings("SELECT name FROM LocalSkipDirectories ORDER BY name"),
            (std::vector<std::string>{"a'b", "c"}));
  EXPECT_EQ(store->queryStrings("SELECT name FROM LocalSkipDirectories WHERE name = ?", {"a'b"}),
            (std::vector<std::string>{"a'b"}));
  EXPECT_FALSE(store->execute("DELETE FROM NoSuchTable"));
  // A failed query looks the same as one without results; only execute tells success from failure.
  EXPECT_TRUE(store->queryStrings("SELECT name FROM NoSuchTable").empty());
  // A statement whose step yields a row is not "done".
  EXPECT_FALSE(store->execute("SELECT 1"));
}

TEST(SqlStoreSchema, DropAllTablesDropsWhatExists) {
  test::TempDir dir;
  const auto file = dir / "quillfern.db";
  auto store = *SqlStore::open(file);
  // True means that a table was really dropped, so the second call for the same name is false. The
  // next two names are refused as well: the first is a table FTS5 keeps for DocumentKeywords, the
  // second is not a table name but carries a statement of its own.
  EXPECT_TRUE(store->dropTable("RecentClicks"));
  EXPECT_FALSE(store->dropTable("RecentClicks"));
  EXPECT_FALSE(store->dropTable("DocumentKeywords_data"));
  EXPECT_FALSE(store->dropTable("Indexing; DELETE FROM LocalFile"));
  // RecentClicks is already gone at this point, and the other tables must go all the same.
  // createTables then has to bring back everything in kFreshSchema, lookup tables and indexes
  // included, on the same open store.
  store->dropAllTables();
  EXPECT_TRUE(RawDb(file).schema().empty());
  store->createTables();
  EXPECT_TRUE(store->registerLevenshteinFunction());
  EXPECT_EQ(RawDb(file).schema(), kFreshSchema);
}

TEST(StoreUtils, TableNames) {
  // The meaning of a source number depends on the provider: 2 is a file for Google but a calendar
  // for Microsoft. Local gives LocalFile even for 7, and Google's 4 gives the mail table just as 0
  // does. The provider is matched by case, so google, like an empty provider, gives an empty name.
  const struct {
    const char* provider;
    int64_t source;
    const char* table;
  } kCases[] = {
      {"Local", 7, "LocalFile"},
      {"Dropbox", 0, "DropboxFile"},
      {"Slack", 1, "SlackChannel"},
      {"Teams", 0, "TeamsMessage"},
      {"Box", 0, "BoxFile"},
      {"Google", 1, "GoogleFile"},
      {"Google", 2, "GoogleFile"},
      {"Google", 3, "GoogleCalendar"},
      {"Google", 0, "GoogleMail"},
      {"Google", 4, "GoogleMail"},
      {"Microsoft", 1, "MicrosoftFile"},
      {"Microsoft", 2, "MicrosoftCalendar"},
      {"Microsoft", 0, "MicrosoftMail"},
      {"google", 1, ""},
      {"", 0, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.provider) + " " + std::to_string(c.source));
    EXPECT_EQ(StoreUtils::tableName(c.provider, c.source), c.table);
  }
}

// Each migration applied alone to a file of the build before it: the rows stay and the
// change is in place.
TEST(SqlStoreMigrations, EachKeepsRows) {
  // Each case starts from the build just before its key, for example 45 for migration 46, so the
  // file lacks exactly what that migration brings. The migration for 108 adds no table or column;
  // its effect is checked on the rows of GoogleFile below.
  const struct {
    int64_t previousBuild;
    int64_t key;
    // table, column, and the value (as SQL's quote() writes it) old rows read there
    std::vector<std::tuple<std::string, std::string, std::string>> addedColumns;
    std::vector<std::string> addedTables;
  } kCases[] = {
      {45, 46, {{"GoogleMail", "isMailingList", "0"}, {"MicrosoftMail", "isMailingList", "0"}}, {}},
      {95,
       96,
       {{"GoogleFile", "sharedBy", "NULL"},
        {"MicrosoftFile", "createdBy", "NULL"},
        {"LocalFile", "recrawl", "0"},
        {"DropboxFile", "recrawl", "0"},
        {"SlackChannel", "recrawl", "0"},
        {"GoogleFile", "recrawl", "0"},
        {"GoogleMail", "recrawl", "0"},
        {"GoogleCalendar", "recrawl", "0"},
        {"MicrosoftFile", "recrawl", "0"},
        {"MicrosoftMail", "recrawl", "0"},
        {"MicrosoftCalendar", "recrawl", "0"}},
       {"DocumentMetadata"}},
      {107, 108, {}, {}},
      {113, 114, {}, {"RecentEntries", "RecentClicks"}},
      {159,
       160,
       {{"GoogleMail", "threadId", "NULL"}, {"MicrosoftMail", "threadId", "NULL"}},
       {"LocalSkipDirectories"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("migration " + std::to_string(c.key));
    test::TempDir dir;
    const auto file = dir / "quillfern.db";
    test::writeLegacyMainDatabase(file, c.previousBuild);
    const auto tables = test::legacyTables(c.previousBuild);
    std::map<std::string, std::vector<std::string>> before;
    {
      RawDb raw(file);
      // Dumps only the columns the old build had. The same list is used after the migration, so
      // added columns cannot make an untouched row look different.
      for (const auto& t : tables) before[t.name] = raw.dump(t.name, t.columns);
    }
    {
      // Opening adds missing tables only; the migration itself runs on the open store.
      auto store = SqlStore::open(file);
      ASSERT_TRUE(store.has_value());
      // The same key as both ends of the range runs this one migration and no other.
      EXPECT_TRUE((*store)->runMigrations(c.key, c.key).has_value());
    }
    RawDb raw(file);
    for (const auto& t : tables) {
      auto after = raw.dump(t.name, t.columns);
      // This migration rewrites status values, so the old and new dumps cannot be equal; the
      // statuses and the number of rows are checked instead.
      if (c.key == 108 && t.name == "GoogleFile") {
        // Drive files of status 8 wait to be fetched again.
        EXPECT_EQ(raw.rows("SELECT status FROM GoogleFile ORDER BY id"),
                  (std::vector<std::vector<std::string>>{{"1"}, {"2"}}));
        EXPECT_EQ(after.size(), before[t.name].size());
        continue;
      }
      EXPECT_EQ(after, before[t.name]) << t.name;
    }
    for (const auto& [table, column, value] : c.addedColumns) {
      EXPECT_EQ(raw.columns(table).count(column), 1u) << table << "." << column;
      // Both old rows read the column's default (NULL where it has none).
      EXPECT_EQ(raw.rows("SELECT quote(" + column + ") FROM " + table),
                (std::vector<std::vector<std::string>>{{value}, {value}}))
          << table << "." << column;
    }
    for (const auto& table : c.addedTables) {
      // The open may already have created these tables before the migration ran, so only their
      // presence is checked, not which step made them.
      EXPECT_EQ(raw.schema().count(table), 1u) << table;
    }
  }
}

TEST(SqlStoreMigrations, WholeChainReachesTheFreshColumns) {
  test::TempDir dir;
  const auto oldFile = dir / "old.db";
  const auto freshFile = dir / "fresh.db";
  test::writeLegacyMainDatabase(oldFile, 45);
  {
    auto store = *SqlStore::open(oldFile);
    EXPECT_TRUE(store->runMigrations(46, 160).has_value());
    // Running them again (the same build started twice) changes nothing further and finds
    // nothing to report: every change is already made.
    EXPECT_TRUE(store->runMigrations(46, 160).has_value());
    // Opened only to have the file created with today's layout.
    auto fresh = *SqlStore::open(freshFile);
  }
  RawDb oldDb(oldFile), freshDb(freshFile);
  // Columns are compared, not the stored statements: ALTER TABLE adds a column at the end, so a
  // migrated table can hold the same columns in another order and with other text than a fresh
  // one.
  for (const auto& [name, sql] : kFreshSchema) {
    if (name == "conv_history_mtime") continue;
    EXPECT_EQ(oldDb.columns(name), freshDb.columns(name)) << name;
  }
  EXPECT_EQ(oldDb.rows("SELECT recrawl, isMailingList FROM GoogleMail"),
            (std::vector<std::vector<std::string>>{{"0", "0"}, {"0", "0"}}));
}

TEST(SqlStoreMigrations, RangeIsInclusive) {
  test::TempDir dir;
  const auto file = dir / "quillfern.db";
  test::writeLegacyMainDatabase(file, 45);
  auto store = *SqlStore::open(file);
  // The migrations tested above have the keys 46, 96, 108, 114 and 160. The range 47 to 95 fits
  // exactly between two of them, so it must succeed without changing anything, and 46 to 46 must
  // then run the first.
  EXPECT_TRUE(store->runMigrations(47, 95).has_value());  // no key in range
  EXPECT_EQ(RawDb(file).columns("GoogleMail").count("isMailingList"), 0u);
  EXPECT_TRUE(store->runMigrations(46, 46).has_value());
  EXPECT_EQ(RawDb(file).columns("GoogleMail").count("isMailingList"), 1u);
  // A column of a later build is missing until its migration runs: statements naming it fail.
  EXPECT_FALSE(store->execute("UPDATE GoogleMail SET threadId = ?", {"t"}));
  // threadId comes with 160, the upper end of this range, so the update below works only if that
  // end is included.
  EXPECT_TRUE(store->runMigrations(96, 160).has_value());
  EXPECT_TRUE(store->execute("UPDATE GoogleMail SET threadId = ?", {"t"}));
}

TEST(SqlStoreMigrations, AFailingStatementIsReportedAndTheRestRun) {
  test::TempDir dir;
  const auto file = dir / "quillfern.db";
  test::writeLegacyMainDatabase(file, 159);
  auto store = *SqlStore::open(file);
  // Dropped after the open, because opening adds missing tables and would bring GoogleMail back.
  ASSERT_TRUE(store->dropTable("GoogleMail"));
  auto result = store->runMigrations(160, 160);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(
      result.error(),
      (std::vector<MigrationFailure>{{160, "ALTER TABLE GoogleMail ADD COLUMN threadId CHAR(255)",
                                      "no such table: GoogleMail"}}));
  // The statement after the failing one still ran.
  EXPECT_EQ(RawDb(file).columns("MicrosoftMail").count("threadId"), 1u);
}

TEST(SqlStoreSchema, DocumentRowsOfAnEarlierBuildLoseTheirIndexBySource) {
  test::TempDir dir;
  const auto file = dir / "quillfern.db";
  // Asks sqlite_master by name, since schema() leaves out names with an underscore that
  // kFreshSchema does not list, and this index must not be listed there.
  const auto indexed = [&] {
    return RawDb(file)
               .rows(
                   "SELECT name FROM sqlite_master WHERE name = "
                   "'document_keyword_rows_source'")
               .size() == 1;
  };
  const auto write = [](SqlStore& store, const std::string& id, int64_t source) {
    IndexableDocument doc;
    doc.id = id;
    doc.account = "A";
    doc.source = source;
    doc.table_id = 1;
    return store.replaceDocumentKeywords(doc, {"budget", id});
  };
  // Besides returning the ids, checks that DocumentKeywords and its lookup table
  // DocumentKeywordRows hold the same documents, so each use also proves that a write or delete
  // reached both.
  const auto ids = [](SqlStore& store) {
    auto out = store.queryStrings("SELECT id FROM DocumentKeywords ORDER BY id");
    EXPECT_EQ(store.queryStrings("SELECT id FROM DocumentKeywordRows ORDER BY id"), out);
    return out;
  };
  {
    auto store = *SqlStore::open(file);
    // The sources repeat as 0, 1, 2: d0 and d3 have source 0, d1 and d4 source 1, d2 and d5 source
    // 2.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(write(*store, "d" + std::to_string(i), i % 3));
  }
  EXPECT_FALSE(indexed());
  // As the earlier build left it.
  RawDb(file).rows(
      "CREATE INDEX document_keyword_rows_source ON DocumentKeywordRows(account, source)");
  ASSERT_TRUE(indexed());
  {
    auto store = *SqlStore::open(file, SqlStore::EarlierLayout::LeftForLater);
    // Here the outstanding work is an index to remove, not one to build; it is listed by name in
    // the same way.
    EXPECT_EQ(store->tablesOfEarlierLayout(),
              std::vector<std::string>{"document_keyword_rows_source"});
    // Until it goes, the index is kept up and a source is dropped through it.
    ASSERT_TRUE(write(*store, "d6", 0));
    // Drops source 1, that is d1 and d4, while the old index is still there. The new d6 has source
    // 0 and stays.
    ASSERT_TRUE(store->deleteKeywords("A", "", 1));
    EXPECT_EQ(ids(*store), (std::vector<std::string>{"d0", "d2", "d3", "d5", "d6"}));
    EXPECT_TRUE(store->rebuildTablesOfEarlierLayout());
    EXPECT_TRUE(store->tablesOfEarlierLayout().empty());
    EXPECT_FALSE(indexed());
    // The same kind of delete without the index: source 0 takes d0, d3 and also d6, which was
    // written before the index went. Only d2 and d5 of source 2 are left.
    ASSERT_TRUE(store->deleteKeywords("A", "", 0));
    EXPECT_EQ(ids(*store), (std::vector<std::string>{"d2", "d5"}));
  }
  // A later plain open finds nothing outstanding and must leave the remaining documents as they
  // are.
  auto store = *SqlStore::open(file);
  EXPECT_TRUE(store->tablesOfEarlierLayout().empty());
  EXPECT_EQ(ids(*store), (std::vector<std::string>{"d2", "d5"}));
}

}  // namespace
}  // namespace quillfern
