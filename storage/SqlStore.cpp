#include "storage/SqlStore.h"

#include <array>

#include "platform/XdgFolders.h"
#include "storage/FuzzyMatch.h"
#include "storage/StoreUtils.h"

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
    "CREATE VIRTUAL TABLE IF NOT EXISTS DocumentKeywords USING fts5(id, account, source, table_id, "
    "keywords)",
    "CREATE VIRTUAL TABLE IF NOT EXISTS DocumentMetadata USING fts5(id, account, documentType, "
    "creator, timestamp)",
    "CREATE VIRTUAL TABLE IF NOT EXISTS ChunkKeywords USING fts5(id, metadata_id, account, "
    "table_id, keywords)",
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

// sqlite3_open_v2 may hand back a handle even when it fails; it must be closed.
sqlite3* openConnection(const std::filesystem::path& file, int flags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return nullptr;
  }
  return db;
}

}  // namespace

std::span<const std::string_view> SqlStore::schema() { return kSchema; }

std::expected<std::shared_ptr<SqlStore>, StoreError> SqlStore::open(
    const std::filesystem::path& file) {
  if (file.empty() || file.parent_path().empty() ||
      !std::filesystem::is_directory(file.parent_path())) {
    return std::unexpected(StoreError::NoCachesDirectory);
  }
  sqlite3* client =
      openConnection(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX);
  if (client == nullptr) return std::unexpected(StoreError::OpenFailed);
  sqlite3_busy_timeout(client, kBusyTimeoutMs);

  std::shared_ptr<SqlStore> store(new SqlStore(file, client, nullptr));
  store->createTables();
  registerLevenshtein(client);

  // The read-only connection is opened after the schema exists, so it always sees the
  // tables; it gets no busy time-out of its own.
  sqlite3* reader = openConnection(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX);
  if (reader != nullptr) {
    registerLevenshtein(reader);
    store->eventQueryClient_ = reader;
  }
  return store;
}

std::expected<std::shared_ptr<SqlStore>, StoreError> SqlStore::openMain() {
  auto folder = platform::cacheFolder();
  if (!folder) return std::unexpected(StoreError::NoCachesDirectory);
  return open(*folder / DB_FILE_NAME);
}

std::shared_ptr<SqlStore> SqlStore::disconnected() {
  return std::shared_ptr<SqlStore>(new SqlStore(std::nullopt, nullptr, nullptr));
}

SqlStore::SqlStore(std::optional<std::filesystem::path> path, sqlite3* client,
                   sqlite3* eventQueryClient)
    : path_(std::move(path)), client_(client), eventQueryClient_(eventQueryClient) {}

SqlStore::~SqlStore() {
  sqlite3_close_v2(eventQueryClient_);
  sqlite3_close_v2(client_);
}

std::optional<Statement> SqlStore::prepare(const Guard&, std::string_view sql) const {
  return Statement::prepare(client_, sql);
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
  // Table names come only from the fixed list above and from callers' own constants.
  auto guard = lock();
  return run(guard, "DROP table " + std::string(name) + ";", {});
}

void SqlStore::createTables() {
  for (const auto statement : kSchema) createTable(statement);
}

void SqlStore::dropAllTables() {
  for (const auto name : kDropOrder) dropTable(name);
}

bool SqlStore::registerLevenshteinFunction() {
  auto guard = lock();
  return registerLevenshtein(client_);
}

void SqlStore::runMigrations(int64_t fromBuild, int64_t toBuild) {
  if (fromBuild > toBuild) return;
  for (auto it = StoreUtils::migrations.lower_bound(fromBuild);
       it != StoreUtils::migrations.end() && it->first <= toBuild; ++it) {
    for (const auto statement : it->second) createTable(statement);
  }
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
  for (;;) {
    switch (stmt->step()) {
      case Statement::Step::Row:
        if (!onRow(*stmt)) return true;
        break;
      case Statement::Step::Done:
        return true;
      case Statement::Step::Failed:
        return false;
    }
  }
}

}  // namespace quillfern
