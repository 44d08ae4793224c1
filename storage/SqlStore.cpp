#include "storage/SqlStore.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "platform/PrivateDatabase.h"
#include "platform/XdgFolders.h"
#include "storage/FuzzyMatch.h"
#include "storage/KeywordIndexerDates.h"
#include "storage/SqlStoreKeywordsDetail.h"
#include "storage/StoreUtils.h"
#include "storage/WriteGroup.h"

namespace quillfern {
namespace {

// The texts are kept exactly as earlier builds wrote them (line breaks and indentation
// included), since SQLite stores them in the file's schema.
constexpr std::array<std::string_view, 22> kSchema = {
    "CREATE TABLE IF NOT EXISTS Indexing(\n    id INT PRIMARY KEY,\n    account CHAR(63),\n"
    "    table_id INT,\n    source TINYINT,\n    metadata_id CHAR(255),\n"
    "    modified DOUBLE DEFAULT 0,\n    content VARCHAR(8191) NOT NULL)",
    "CREATE TABLE IF NOT EXISTS LocalFile(\n    id CHAR(255) PRIMARY KEY,\n    name VARCHAR(255),\n"
    "    source TINYINT,\n    mimetype VARCHAR(255),\n    modified DOUBLE NOT NULL,\n"
    "    status INT32 DEFAULT 0,\n    recrawl INT8 DEFAULT 0)",
    "    CREATE TABLE IF NOT EXISTS LocalSkipDirectories(\n        name CHAR(512) PRIMARY KEY)",
    "CREATE TABLE IF NOT EXISTS BoxFile(\n    id CHAR(255),\n    name VARCHAR(255),\n"
    "    account CHAR(63),\n    rev VARCHAR(255) NOT NULL,\n    modified DOUBLE NOT NULL,\n"
    "    status INT DEFAULT 0,\n    recrawl INT8 DEFAULT 0,\n    PRIMARY KEY (id, account))",
    "CREATE TABLE IF NOT EXISTS DropboxFile(\n    id CHAR(255),\n    name VARCHAR(255),\n"
    "    account CHAR(63),\n    rev VARCHAR(255) NOT NULL,\n    modified DOUBLE NOT NULL,\n"
    "    status INT DEFAULT 0,\n    recrawl INT8 DEFAULT 0,\n    PRIMARY KEY (id, account))",
    "CREATE TABLE IF NOT EXISTS GoogleMail(\n    id CHAR(255),\n    account CHAR(63),\n"
    "    threadId CHAR(255),\n    sender VARCHAR(127),\n    subject VARCHAR(255),\n"
    "    modified DOUBLE NOT NULL,\n    status INT32 DEFAULT 0,\n    isMailingList INT DEFAULT 0,\n"
    "    recrawl INT8 DEFAULT 0,\n    PRIMARY KEY (id, account))",
    "CREATE TABLE IF NOT EXISTS GoogleFile(\n    id CHAR(255),\n    name VARCHAR(255),\n"
    "    account CHAR(63),\n    source TINYINT,\n    mimetype VARCHAR(255),\n"
    "    webLink VARCHAR(1023),\n    modified DOUBLE NOT NULL,\n    sharedBy VARCHAR(255),\n"
    "    status INT DEFAULT 0,\n    recrawl INT8 DEFAULT 0,\n    PRIMARY KEY (id, account))",
    "CREATE TABLE IF NOT EXISTS TeamsMessage(\n    id VARCHAR(127),\n    account CHAR(63),\n"
    "    teamId VARCHAR(127),\n    channelId VARCHAR(127),\n    subject VARCHAR(1023),\n"
    "    webLink VARCHAR(1023),\n    modified DOUBLE NOT NULL,\n    status INT32 DEFAULT 0,\n"
    "    recrawl INT8 DEFAULT 0,\n    PRIMARY KEY (id, account))",
    "CREATE TABLE IF NOT EXISTS GoogleCalendar(\n    id CHAR(255),\n    account CHAR(63),\n"
    "    summary VARCHAR(255),\n    startTime VARCHAR(128),\n    endTime VARCHAR(128),\n"
    "    webLink VARCHAR(1023),\n    modified DOUBLE NOT NULL,\n    status INT32 DEFAULT 0,\n"
    "    recrawl INT8 DEFAULT 0,\n    PRIMARY KEY (id, account))",
    "CREATE TABLE IF NOT EXISTS SlackChannel(\n    id VARCHAR(127),\n    name VARCHAR(255),\n"
    "    account CHAR(63),\n    teamId VARCHAR(127),\n    source TINYINT,\n"
    "    modified DOUBLE NOT NULL,\n    status INT DEFAULT 0,\n    recrawl INT8 DEFAULT 0,\n"
    "    PRIMARY KEY (id, account))",
    "CREATE TABLE IF NOT EXISTS MicrosoftFile(\n    id CHAR(255),\n    name VARCHAR(255),\n"
    "    account CHAR(63),\n    mimetype VARCHAR(255),\n    downloadUrl VARCHAR(2048),\n"
    "    webLink VARCHAR(1023),\n    modified DOUBLE NOT NULL,\n    createdBy VARCHAR(255),\n"
    "    status INT DEFAULT 0,\n    recrawl INT8 DEFAULT 0,\n    PRIMARY KEY (id, account))",
    "CREATE TABLE IF NOT EXISTS MicrosoftMail(\n    id CHAR(255),\n    account CHAR(63),\n"
    "    threadId CHAR(255),\n    sender VARCHAR(127),\n    subject VARCHAR(255),\n"
    "    webLink VARCHAR(1023),\n    modified DOUBLE NOT NULL,\n    status INT DEFAULT 0,\n"
    "    isMailingList INT DEFAULT 0,\n    recrawl INT8 DEFAULT 0,\n    PRIMARY KEY (id, account))",
    "CREATE TABLE IF NOT EXISTS MicrosoftCalendar(\n    id CHAR(255),\n    account CHAR(63),\n"
    "    summary VARCHAR(255),\n    startTime VARCHAR(128),\n    endTime VARCHAR(128),\n"
    "    webLink VARCHAR(1023),\n    modified DOUBLE NOT NULL,\n    status INT32 DEFAULT 0,\n"
    "    recrawl INT8 DEFAULT 0,\n    PRIMARY KEY (id, account))",
    "CREATE TABLE IF NOT EXISTS ConversationHistory(\n    id CHAR(255) PRIMARY KEY,\n"
    "    mtime INT64 NOT NULL,\n    encodedHistory TEXT)",
    "CREATE INDEX IF NOT EXISTS conv_history_mtime on ConversationHistory(mtime)",
    "CREATE TABLE IF NOT EXISTS RealtimeConversationList(\n    id CHAR(255) PRIMARY KEY)",
    // The tables every indexed document writes keep no column sizes: only a rank function
    // reads them, no query here ranks, and they cost each commit a page per table. Only the
    // columns a query matches are indexed: the tokens of the others (a document's id, which
    // no other row shares, above all) cost every commit's segment and every merge for nothing.
    "CREATE VIRTUAL TABLE IF NOT EXISTS DocumentKeywords USING fts5(id UNINDEXED, "
    "account UNINDEXED, source UNINDEXED, table_id UNINDEXED, keywords, columnsize=0)",
    "CREATE VIRTUAL TABLE IF NOT EXISTS DocumentMetadata USING fts5(id UNINDEXED, "
    "account UNINDEXED, documentType, creator, timestamp UNINDEXED, columnsize=0)",
    // Pieces are only read by rowid (found through ChunkKeywordRows) and their match counts
    // taken from the text itself, so a full-text index would cost every write for nothing.
    // Untyped columns keep values as bound, as the FTS5 table of earlier builds did.
    "CREATE TABLE IF NOT EXISTS ChunkKeywords(id, metadata_id, account, table_id, keywords)",
    "CREATE VIRTUAL TABLE IF NOT EXISTS CalendarEntryKeywords USING fts5(id, account, source, "
    "table_id, start, end, keywords)",
    "CREATE VIRTUAL TABLE IF NOT EXISTS RecentEntries USING fts5(id, account, creator, "
    "document_type, timestamp, title, deeplink, table_id, entry_type, summary)",
    "CREATE VIRTUAL TABLE IF NOT EXISTS RecentClicks USING fts5(title, deeplink, timestamp, "
    "isCalendarEntry, table_id, summary)",
};

constexpr std::array<std::string_view, 21> kDropOrder = {"Indexing",
                                                         "LocalFile",
                                                         "LocalSkipDirectories",
                                                         "GoogleFile",
                                                         "GoogleMail",
                                                         "GoogleCalendar",
                                                         "BoxFile",
                                                         "DropboxFile",
                                                         "SlackChannel",
                                                         "TeamsMessage",
                                                         "MicrosoftFile",
                                                         "MicrosoftMail",
                                                         "MicrosoftCalendar",
                                                         "ConversationHistory",
                                                         "RealtimeConversationList",
                                                         "DocumentKeywords",
                                                         "DocumentMetadata",
                                                         "ChunkKeywords",
                                                         "CalendarEntryKeywords",
                                                         "RecentEntries",
                                                         "RecentClicks"};

// Beside the keyword tables, which FTS5 cannot search by column: a document's identity to
// its rows (so a delete finds them without reading the whole table), and the tokens of a
// document's keyword text that DocumentKeywords' own full-text index cannot find (those
// without an ASCII letter or digit) to the rows holding them, so that a search reads only
// the rows that can match. A token with one is found through that index, which every row
// feeds anyway. The token " " never occurs in a text; it marks rows whose tokens are
// not the runs between spaces (see tokensAreSpaceRuns), which every search reads. The rows
// of a document of several rows (left by earlier builds) are each listed under every token
// of all of them. The tables an indexed document writes are keyed by the identity itself,
// so that a row costs one page of them instead of a table's and an index's; a source's
// documents, which only the drop of that source asks for, are read from its account's rows.
constexpr std::array<std::string_view, 10> kLookupSchema = {
    "CREATE TABLE IF NOT EXISTS DocumentKeywordRows(account, id, row INTEGER NOT NULL, source, "
    "PRIMARY KEY (account, id, row)) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS DocumentKeywordTokens(token TEXT NOT NULL, row INTEGER NOT NULL, "
    "PRIMARY KEY (token, row)) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS KeywordVocabulary(token TEXT PRIMARY KEY NOT NULL) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS ChunkKeywordRows(account, metadata_id, row INTEGER NOT NULL, "
    "PRIMARY KEY (account, metadata_id, row)) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS DocumentMetadataRows(account, id, row INTEGER NOT NULL, "
    "PRIMARY KEY (account, id, row)) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS CalendarEntryKeywordRows(row INTEGER PRIMARY KEY, id, account, "
    "source)",
    "CREATE INDEX IF NOT EXISTS calendar_entry_keyword_rows_key ON CalendarEntryKeywordRows("
    "account, id)",
    // Each document keyword row's newest time stamp among its document's metadata rows (NULL
    // when it has none), which ranks every search's hits: read by the row's rowid, a hit
    // costs one seek into a small table instead of two into the metadata. A row missing here
    // has its stamp read from the metadata.
    "CREATE TABLE IF NOT EXISTS DocumentKeywordTimes(row INTEGER PRIMARY KEY, newest)",
    // The pieces whose page wrote a row of a document that grows page by page (a channel):
    // the row goes when the last of them does, so that what the document keeps for its
    // keywords follows the pieces it still holds. Such a row has no time stamp (see above).
    "CREATE TABLE IF NOT EXISTS DocumentKeywordPieces(piece INTEGER PRIMARY KEY, row INTEGER NOT "
    "NULL)",
    "CREATE INDEX IF NOT EXISTS document_keyword_pieces_row ON DocumentKeywordPieces(row)",
};

// Tables of this build that hold no keyword data. A local file's version: see
// LocalFileVersion; kept apart so that LocalFile keeps the columns earlier builds read.
constexpr std::array<std::string_view, 1> kSideSchema = {
    "CREATE TABLE IF NOT EXISTS LocalFileVersions(id TEXT PRIMARY KEY NOT NULL, "
    "modified_ns INTEGER NOT NULL, size INTEGER NOT NULL) WITHOUT ROWID",
};

constexpr std::array<std::string_view, 1> kSideTables = {"LocalFileVersions"};

// Pieces by their item: every write of an item reads its earlier pieces, and every drop of
// one its pieces, which without it is a read of the whole table. A file of an earlier build
// whose table holds rows has it made in the background (see tablesOfEarlierLayout).
constexpr std::string_view kPiecesByItem =
    "CREATE INDEX IF NOT EXISTS indexing_item ON Indexing(metadata_id, account)";

// The metadata rows by time stamp, and those of no id or no account (which no filter's
// candidates count): a filter of times reads the rows it passes instead of every row, and the
// batches of a filter's candidates are counted without reading every row for the unnamed
// ones. Indexes of the full-text table's own row store, which SQLite keeps in step with every
// write of the table; the time stamps are compared as stored, as the rows' own are. A file
// whose metadata holds rows has them made in the background (see tablesOfEarlierLayout).
constexpr std::array<SqlStore::NamedIndex, 2> kMetadataIndexes = {{
    {"document_metadata_time",
     "CREATE INDEX IF NOT EXISTS document_metadata_time ON DocumentMetadata_content(c4)"},
    {"document_metadata_unnamed",
     "CREATE INDEX IF NOT EXISTS document_metadata_unnamed ON DocumentMetadata_content(id) WHERE "
     "c0 IS NULL OR c0 = '' OR c0 = x'' OR c1 IS NULL OR c1 = '' OR c1 = x''"},
}};

constexpr std::array<std::string_view, 8> kLookupTables = {
    "DocumentKeywordRows",  "DocumentKeywordTokens",    "KeywordVocabulary",   "ChunkKeywordRows",
    "DocumentMetadataRows", "CalendarEntryKeywordRows", "DocumentKeywordTimes",
    "DocumentKeywordPieces"};

// Null when SQLite refuses; the files are private to the user.
sqlite3* openConnection(const std::filesystem::path& file, int flags) {
  auto db = platform::openPrivateDatabase(file, flags);
  return db ? *db : nullptr;
}

// What the file holds before the open makes its tables: its schema version, and whether it
// holds any table at all (a new file, or one that was never written).
struct FoundSchema {
  int64_t version = 0;
  bool empty = false;
};

// Whether the file is a database this build can use. Reading the schema table reads the
// header and the first page, which is where SQLite finds a file that is not a database, a
// smashed header or a file cut shorter than its header says.
std::expected<FoundSchema, StoreError> checkReadable(sqlite3* db) {
  auto master = Statement::prepare(db, "SELECT count(*) FROM sqlite_master");
  if (!master || master->step() != Statement::Step::Row) {
    return std::unexpected(StoreError::NotADatabase);
  }
  auto version = Statement::prepare(db, "PRAGMA user_version");
  if (!version || version->step() != Statement::Step::Row) {
    return std::unexpected(StoreError::NotADatabase);
  }
  const FoundSchema found{version->int64(0), master->int64(0) == 0};
  if (found.version > SqlStore::kSchemaVersion) return std::unexpected(StoreError::NewerSchema);
  return found;
}

// Runs a pragma whose answer is a row.
void pragma(sqlite3* db, std::string_view sql) {
  if (auto stmt = Statement::prepare(db, sql)) stmt->step();
}

// A page cache (64 MB) that holds the keyword tables' hot pages at a real user's scale.
void cacheKeywordPages(sqlite3* db) { pragma(db, "PRAGMA cache_size=-65536"); }

}  // namespace

std::span<const std::string_view> SqlStore::schema() { return kSchema; }

std::span<const std::string_view> SqlStore::sideSchema() { return kSideSchema; }

std::span<const std::string_view> SqlStore::lookupSchema() { return kLookupSchema; }

std::string_view SqlStore::piecesByItemIndex() { return kPiecesByItem; }

std::span<const SqlStore::NamedIndex> SqlStore::metadataIndexes() { return kMetadataIndexes; }

std::expected<std::shared_ptr<SqlStore>, StoreError> SqlStore::open(
    const std::filesystem::path& file, EarlierLayout earlier) {
  // The non-throwing form: a path SQLite cannot use (a component too long, say) is a
  // missing folder, not an exception.
  std::error_code ec;
  if (file.empty() || file.parent_path().empty() ||
      !std::filesystem::is_directory(file.parent_path(), ec)) {
    return std::unexpected(StoreError::NoCachesDirectory);
  }
  sqlite3* client =
      openConnection(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX);
  if (client == nullptr) return std::unexpected(StoreError::OpenFailed);
  // From here the store owns the handle and closes it on every path.
  std::shared_ptr<SqlStore> store(new SqlStore(file, client, nullptr));
  if (sqlite3_busy_timeout(client, kBusyTimeoutMs) != SQLITE_OK) {
    return std::unexpected(StoreError::SetupFailed);
  }
  // Checked before anything is written, so a damaged file is never built over.
  auto found = checkReadable(client);
  if (!found) return std::unexpected(found.error());

  // A write-ahead log with NORMAL syncing: a commit costs no sync of its own, and a power
  // loss can take the last commits but never leaves the file inconsistent.
  pragma(client, "PRAGMA journal_mode=WAL");
  pragma(client, "PRAGMA synchronous=NORMAL");
  cacheKeywordPages(client);
  // The statement journals of nested savepoints (a crawl group's documents) stay in memory:
  // in a temporary file they cost a fifth of the writer's time, and they only ever hold
  // what one statement of one document changed.
  pragma(client, "PRAGMA temp_store=MEMORY");

  store->createTables();
  // A file without tables is made at this build's schema: it has no rows of an earlier one to
  // bring forward, and counted as schema 0 it would wait for an upgrade that has nothing to do
  // while refusing every keyword write.
  int64_t version = found->version;
  if (found->empty) {
    auto guard = store->lock();
    if (!store->run(guard, "PRAGMA user_version = " + std::to_string(kSchemaVersion), {}))
      return std::unexpected(StoreError::SetupFailed);
    version = kSchemaVersion;
  }
  if (!registerLevenshtein(client)) return std::unexpected(StoreError::SetupFailed);
  // A file of 0 has its lookup tables built whole, as has one whose date keywords had to be
  // lowered (their tokens changed); one of 1 or 2 otherwise only sheds the vocabulary tokens
  // its deletes left behind and the postings the index answers for. Each ends at version 4,
  // or this build's when its lookup tables were built whole, in one savepoint, so a file that
  // cannot be upgraded is left as it was. Left for later, the searches read every row meanwhile
  // (see kSchemaVersion).
  if (version < kDatesLoweredVersion) {
    if (earlier == EarlierLayout::LeftForLater) {
      store->monthNames_ = keyword_store::lowerableMonthNames();
      store->earlierSchema_ = true;
      store->everyRowSearches_ = true;
      store->everyPieceRowSearches_ = true;
      if (!store->registerLoweredDates(client)) return std::unexpected(StoreError::SetupFailed);
    } else {
      auto guard = store->lock();
      if (!store->upgradeEarlierSchema(guard, version, {}))
        return std::unexpected(StoreError::UpgradeFailed);
    }
  }
  // Tables of an earlier build's options or layout, and time stamps not yet kept, are only
  // slower: every statement here reads and writes them as they are. A rebuild that fails (a
  // full disk, an I/O error) rolls back whole and leaves them to the next try, so the file
  // stays usable.
  if (earlier == EarlierLayout::RebuiltAtOpen) store->rebuildTablesOfEarlierLayout();
  {
    auto guard = store->lock();
    if (!store->loadVocabulary(guard)) return std::unexpected(StoreError::SetupFailed);
  }

  // The read-only connection is opened after the schema exists, so it always sees the
  // tables. Readers of a write-ahead log wait only in rare moments (the log being reset),
  // and then not for long. It is only ever used under readMutex_ (see ReadSession), so it
  // takes no mutex of its own at every call: a search's reads make one or two calls per row.
  sqlite3* reader = openConnection(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (reader != nullptr) {
    if (sqlite3_busy_timeout(reader, kBusyTimeoutMs) == SQLITE_OK && registerLevenshtein(reader) &&
        (!store->earlierSchema_ || store->registerLoweredDates(reader))) {
      // Searches read here: with SQLite's default cache every search would read its
      // candidate rows from the file again.
      cacheKeywordPages(reader);
      // A search's sorts and groupings stay in memory too: on a full disk a temporary file
      // cannot be made, and the question would fail for want of space it never needed.
      pragma(reader, "PRAGMA temp_store=MEMORY");
      store->eventQueryClient_ = reader;
    } else {
      sqlite3_close_v2(reader);
    }
  }
  return store;
}

std::expected<std::shared_ptr<SqlStore>, StoreError> SqlStore::openMain(EarlierLayout earlier) {
  auto folder = platform::cacheFolder();
  if (!folder) return std::unexpected(StoreError::NoCachesDirectory);
  return open(*folder / DB_FILE_NAME, earlier);
}

std::shared_ptr<SqlStore> SqlStore::disconnected() {
  return std::shared_ptr<SqlStore>(new SqlStore(std::nullopt, nullptr, nullptr));
}

SqlStore::SqlStore(std::optional<std::filesystem::path> path, sqlite3* client,
                   sqlite3* eventQueryClient)
    : path_(std::move(path)), client_(client), eventQueryClient_(eventQueryClient) {}

SqlStore::~SqlStore() {
  // Kept statements go before their connections, which then close at once.
  readStatements_.clear();
  statements_.clear();
  sqlite3_close_v2(eventQueryClient_);
  sqlite3_close_v2(client_);
}

std::optional<Statement> SqlStore::prepare(const Guard&, std::string_view sql) const {
  return statements_.prepare(client_, sql);
}

namespace {

// The read session a thread holds, and its store: the reads of that store the thread makes
// meanwhile join it (one snapshot, one lock, no transaction of their own).
struct HeldSession {
  const SqlStore* store = nullptr;
  sqlite3* db = nullptr;
  StatementCache* statements = nullptr;
  bool everyRow = false;
  bool everyPieceRow = false;
  bool datesLowered = false;
};
thread_local HeldSession heldSession;

// Steps a bound statement through its rows until `onRow` asks to stop; false when a step fails.
bool eachRow(Statement& stmt, const std::function<bool(const Statement&)>& onRow) {
  for (;;) {
    switch (stmt.step()) {
      case Statement::Step::Row:
        if (!onRow(stmt)) return true;
        break;
      case Statement::Step::Done:
        return true;
      case Statement::Step::Failed:
        return false;
    }
  }
}

}  // namespace

SqlStore::ReadSession::ReadSession(const SqlStore& store) : owner_(&store) {
  if (heldSession.store == &store) {
    db_ = heldSession.db;
    statements_ = heldSession.statements;
    everyRow_ = heldSession.everyRow;
    everyPieceRow_ = heldSession.everyPieceRow;
    datesLowered_ = heldSession.datesLowered;
    return;
  }
  store_ = &store;
  // Read under the session's lock, before its snapshot: awaitReadSessions relies on it. The
  // flags only ever clear while a session may be under way, and a road chosen before they
  // cleared still reads its snapshot rightly: the rows it reads, read lowered, are lowered
  // already or not.
  const auto road = [&] {
    everyRow_ = store.everyRowSearches_.load();
    everyPieceRow_ = store.everyPieceRowSearches_.load();
    datesLowered_ = store.earlierSchema_.load();
  };
  if (store.eventQueryClient_ == nullptr) {
    // Inside a write group on this thread the lock is held already.
    lock_ = store.lock();
    road();
    db_ = store.client_;
    statements_ = &store.statements_;
    heldSession = {&store, db_, statements_, everyRow_, everyPieceRow_, datesLowered_};
    return;
  }
  lock_ = std::unique_lock<std::mutex>(store.readMutex_);
  road();
  db_ = store.eventQueryClient_;
  statements_ = &store.readStatements_;
  // One snapshot for every statement of the read: rows found by one are there for the next.
  // A deferred transaction takes its snapshot at its first read, made here, so that what
  // the caller reads from memory next (the vocabulary) is at least as new as the rows.
  auto begin = prepare("BEGIN");
  inTransaction_ = begin && begin->run();
  if (inTransaction_) {
    if (auto first = prepare("SELECT 1 FROM sqlite_master LIMIT 1")) first->step();
  }
  heldSession = {&store, db_, statements_, everyRow_, everyPieceRow_, datesLowered_};
}

void SqlStore::awaitReadSessions() const {
  // Sessions on the read-only connection hold readMutex_ throughout; those on this one hold
  // the store's lock, which the caller takes next.
  const std::lock_guard wait(readMutex_);
}

SqlStore::ReadSession::~ReadSession() {
  if (store_ == nullptr) return;  // joined the thread's session
  heldSession = {};
  if (!inTransaction_) return;
  if (auto commit = prepare("COMMIT"); !commit || !commit->run()) {
    // A read transaction left open would pin its snapshot for every later read.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

SqlStore::SearchSnapshot::SearchSnapshot(const SqlStore& store)
    : session_(std::make_unique<ReadSession>(store)) {}

SqlStore::SearchSnapshot::~SearchSnapshot() = default;

std::optional<Statement> SqlStore::ReadSession::prepare(std::string_view sql) const {
  return statements_->prepare(db_, sql);
}

std::optional<int64_t> SqlStore::ReadSession::readerVersion() const {
  if (db_ == nullptr || db_ != owner_->eventQueryClient_) return std::nullopt;
  auto version = prepare("PRAGMA data_version");
  if (!version || version->step() != Statement::Step::Row) return std::nullopt;
  return version->int64(0);
}

bool SqlStore::run(const Guard& guard, std::string_view sql, const SqlValues& values) const {
  auto stmt = prepare(guard, sql);
  if (!stmt || !stmt->bind(values)) return false;
  return stmt->run();
}

bool SqlStore::createTable(std::string_view statement) {
  auto guard = lock();
  return run(guard, statement, {});
}

bool SqlStore::dropTable(std::string_view name) {
  // The name goes into the statement text, so only the schema's own tables are taken.
  if (std::find(kDropOrder.begin(), kDropOrder.end(), name) == kDropOrder.end()) return false;
  auto guard = lock();
  // No kept statement names the table once it is gone.
  statements_.clear();
  if (!run(guard, "DROP table " + std::string(name) + ";", {})) return false;
  // A keyword table's lookup rows go with it, so a table made again starts consistent.
  if (name == "DocumentKeywords") {
    // A table made again takes the index's default settings.
    mergingChecked_ = false;
    run(guard, "DELETE FROM DocumentKeywordRows", {});
    run(guard, "DELETE FROM DocumentKeywordTokens", {});
    run(guard, "DELETE FROM KeywordVocabulary", {});
    run(guard, "DELETE FROM DocumentKeywordTimes", {});
    run(guard, "DELETE FROM DocumentKeywordPieces", {});
    std::unique_lock words(vocabularyMutex_);
    vocabulary_.clear();
    unstoredTokens_.clear();
  } else if (name == "ChunkKeywords") {
    run(guard, "DELETE FROM ChunkKeywordRows", {});
  } else if (name == "DocumentMetadata") {
    // A table made again takes the index's default settings.
    mergingChecked_ = false;
    run(guard, "DELETE FROM DocumentMetadataRows", {});
    run(guard, "UPDATE DocumentKeywordTimes SET newest = NULL", {});
  } else if (name == "CalendarEntryKeywords") {
    run(guard, "DELETE FROM CalendarEntryKeywordRows", {});
  }
  return true;
}

void SqlStore::createTables() {
  for (const auto statement : kSchema) createTable(statement);
  for (const auto statement : kSideSchema) createTable(statement);
  for (const auto statement : kLookupSchema) createTable(statement);
  // A new file, or one without pieces, has the index at once.
  auto guard = lock();
  if (const auto held =
          integers(guard, "SELECT count(*) FROM (SELECT 1 FROM Indexing LIMIT 1)", {});
      held && held->size() == 1 && held->front() == 0)
    run(guard, kPiecesByItem, {});
  // So has one without metadata rows the metadata's indexes.
  if (const auto held = integers(
          guard, "SELECT count(*) FROM (SELECT 1 FROM DocumentMetadata_content LIMIT 1)", {});
      held && held->size() == 1 && held->front() == 0) {
    for (const auto& index : kMetadataIndexes) run(guard, index.create, {});
  }
}

void SqlStore::dropAllTables() {
  for (const auto name : kDropOrder) dropTable(name);
  auto guard = lock();
  statements_.clear();
  for (const auto name : kSideTables) run(guard, "DROP TABLE " + std::string(name), {});
  for (const auto name : kLookupTables) run(guard, "DROP TABLE " + std::string(name), {});
  std::unique_lock words(vocabularyMutex_);
  vocabulary_.clear();
  unstoredTokens_.clear();
}

bool SqlStore::withConnection(const std::function<bool(sqlite3*)>& body) {
  auto guard = lock();
  if (client_ == nullptr) return false;
  statements_.clear();
  return body(client_);
}

bool SqlStore::registerLevenshteinFunction() {
  auto guard = lock();
  return registerLevenshtein(client_);
}

std::expected<void, std::vector<MigrationFailure>> SqlStore::runMigrations(int64_t fromBuild,
                                                                           int64_t toBuild) {
  std::vector<MigrationFailure> failures;
  if (fromBuild <= toBuild) {
    for (auto it = StoreUtils::migrations.lower_bound(fromBuild);
         it != StoreUtils::migrations.end() && it->first <= toBuild; ++it) {
      for (const auto statement : it->second) {
        auto guard = lock();
        auto stmt = prepare(guard, statement);
        if (stmt && stmt->run()) continue;
        const std::string message =
            client_ == nullptr ? "no database connection" : sqlite3_errmsg(client_);
        // The one way a statement of the list meets its own change: the column is there.
        if (message.starts_with("duplicate column name")) continue;
        failures.push_back({it->first, std::string(statement), message});
      }
    }
  }
  if (!failures.empty()) return std::unexpected(std::move(failures));
  return {};
}

bool SqlStore::inSavepoint(const Guard& guard, const std::function<bool()>& body) {
  if (!run(guard, "SAVEPOINT quillfern_write", {})) return false;
  ++savepointDepth_;
  const std::size_t inserted = insertedTokens_.size();
  const bool kept = body() && run(guard, "RELEASE quillfern_write", {});
  if (!kept) {
    // Rolling back to the savepoint keeps it open; releasing it then ends it with nothing
    // written.
    run(guard, "ROLLBACK TO quillfern_write", {});
    run(guard, "RELEASE quillfern_write", {});
    // The dropped tokens may be back in the table; the vocabulary keeps them all, which
    // is safe (an extra token only costs a lookup).
    droppedTokens_.clear();
    // The tokens inserted here are gone from the table but stay in memory: the next row
    // holding one writes it again.
    for (std::size_t i = inserted; i < insertedTokens_.size(); ++i)
      unstoredTokens_.insert(std::move(insertedTokens_[i]));
    insertedTokens_.resize(inserted);
  }
  if (--savepointDepth_ == 0) {
    insertedTokens_.clear();
    if (!droppedTokens_.empty()) {
      std::unique_lock words(vocabularyMutex_);
      for (const auto& token : droppedTokens_) vocabulary_.remove(token);
      droppedTokens_.clear();
    }
  }
  return kept;
}

bool SqlStore::execute(std::string_view sql, const SqlValues& values) {
  auto guard = lock();
  return run(guard, sql, values);
}

std::vector<std::string> SqlStore::queryStrings(std::string_view sql, const SqlValues& values) {
  std::vector<std::string> out;
  auto guard = lock();
  auto stmt = prepare(guard, sql);
  if (!stmt || !stmt->bind(values)) return out;
  while (stmt->step() == Statement::Step::Row) {
    if (stmt->isNull(0)) continue;
    auto s = stmt->text(0);
    if (!s.empty()) out.push_back(std::move(s));
  }
  return out;
}

bool SqlStore::queryRows(std::string_view sql, const SqlValues& values,
                         const std::function<bool(const Statement&)>& onRow) {
  auto guard = lock();
  auto stmt = prepare(guard, sql);
  if (!stmt || !stmt->bind(values)) return false;
  return eachRow(*stmt, onRow);
}

bool SqlStore::searchRows(std::string_view sql, const SqlValues& values,
                          const std::function<bool(const Statement&)>& onRow) const {
  const auto session = readSession();
  auto stmt = session.prepare(sql);
  if (!stmt || !stmt->bind(values)) return false;
  return eachRow(*stmt, onRow);
}

std::vector<bool> SqlStore::writeGroup(std::span<const std::function<bool()>> writes) {
  if (writes.empty()) return {};
  auto guard = lock();
  const auto enclosing = groupThread_.load();
  groupThread_ = std::this_thread::get_id();
  auto kept = runWriteGroup(
      client_, writes, [&](const std::function<bool()>& body) { return inSavepoint(guard, body); });
  groupThread_ = enclosing;
  return kept;
}

}  // namespace quillfern
