// The main SQLite database: crawl state of every source kind, the Indexing table of sealed
// text pieces, conversation history, recent items and the FTS5 keyword tables.
//
// One read-write connection serves every write. Each operation holds the store's lock
// from its first prepare to its last finalize, so a multi-statement operation (a savepoint,
// or a write group of several operations in one transaction) never takes in a statement of
// another thread. The reads a search makes (keyword matches, piece ids,
// index windows) run on a read-only connection of their own under a lock of their own,
// each inside one read transaction: the write-ahead log lets them see the last committed
// state while a write is under way, so a question never waits for a crawl. Each
// connection keeps its prepared statements for reuse. Every value reaches SQLite as a bound
// parameter; statement texts are built only from fixed pieces, table names of StoreUtils and
// integers the system computes.
//
// Operations report failure only through their results: a read that fails yields nothing,
// a write or delete that fails reports false.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/Conversation.h"
#include "core/CrawlStateEntries.h"
#include "core/DocumentMetadata.h"
#include "core/IndexingEntry.h"
#include "core/KeywordResult.h"
#include "core/RecentDataEntry.h"
#include "core/SearchFilters.h"
#include "core/SearchResult.h"
#include "runtime/Uuid.h"
#include "storage/IndexableDocument.h"
#include "storage/KeywordVocabulary.h"
#include "storage/SqlValue.h"
#include "storage/Statement.h"
#include "storage/StatementCache.h"
#include "storage/StoreError.h"

namespace quillfern {

namespace keyword_store {
// A month's names as earlier builds wrote date keywords (as the locale writes them), and in
// lower case, as this build writes them.
struct MonthName {
  std::string full, abbreviated;
  std::string lowerFull, lowerAbbreviated;
};
using MonthNames = std::vector<MonthName>;
struct LookupRebuild;
struct DateLowering;
}  // namespace keyword_store

using DocumentSet = std::unordered_set<DocumentIdentifier>;
using DocumentHits = std::unordered_map<DocumentIdentifier, std::vector<KeywordResult>>;
using DocumentPieceIds = std::unordered_map<DocumentIdentifier, std::vector<uint64_t>>;
using WordList = std::span<const std::string>;

// What a local file's content was when its row was written: its modification time to the
// nanosecond and its size in bytes. Two edits within one second differ here, where the
// row's modification time in seconds may not.
struct LocalFileVersion {
  int64_t modifiedNanos = 0;  // since 1970
  int64_t size = 0;

  friend bool operator==(const LocalFileVersion&, const LocalFileVersion&) = default;
};

// A piece of indexed text with the pieces stored around it.
struct IndexWindow {
  std::optional<IndexingEntry> entry;     // the piece asked for; absent when it has no row
  std::vector<IndexingEntry> neighbours;  // the others in the window, by ascending id
};

class SqlStore {
  class ReadSession;

 public:
  static constexpr std::string_view DB_FILE_NAME = "quillfern.db";
  static constexpr int kBusyTimeoutMs = 5000;
  // The schema this build writes, kept in the file's user_version. 0 is the schema of
  // earlier builds, without the keyword lookup tables (they are built at the first open);
  // 1 adds them; 2 keeps no vocabulary token that no keyword row holds (the first open of a
  // file of 1 drops those once) and adds LocalFileVersions; 3 finds the rows of a token with
  // an ASCII letter or digit through DocumentKeywords' own full-text index, so that
  // DocumentKeywordTokens holds only the others (the first open of an older file drops the
  // rest); 4 stores the date keywords in lower case, as every other keyword (the first open
  // of an older file lowers those it holds and builds its lookup tables again); 5 keeps the
  // newest time stamp of each document keyword row in DocumentKeywordTimes (for a file of 4
  // it is filled at the open or left for rebuildTablesOfEarlierLayout; until then searches
  // read the stamps from the metadata). A file of a higher version is refused.
  //
  // A file before 4 opened with EarlierLayout::LeftForLater is brought to this build's schema
  // (or to 4 where its lookup tables stand) by rebuildTablesOfEarlierLayout, whose first step
  // it is (kEarlierSchemaStep), in short transactions. Its lookup tables are built first, from the rows with their date keywords
  // lowered, and its rows lowered after. Until the lookup tables are whole (they may be
  // missing or hold the tokens of capitalised month names) searches read every keyword row,
  // each row's date keywords lowered as the upgrade will store them and each document's
  // newest time read from the metadata itself: slower, with the results the upgraded file
  // gives. From then on they go through the lookup tables, still reading the rows' date
  // keywords lowered until the rows are. Keyword writes and deletes are refused until the
  // upgrade ends (they would need the lookup tables), so that nothing is written that the
  // upgrade would not bring forward.
  static constexpr int64_t kSchemaVersion = 5;
  static constexpr int64_t kDatesLoweredVersion = 4;
  // The name tablesOfEarlierLayout gives the upgrade of a file before kDatesLoweredVersion.
  static constexpr std::string_view kEarlierSchemaStep = "DocumentKeywordTokens";

  // Opens the file read-write (created when missing) and a second read-only connection,
  // creates every missing table and registers levenshtein on both. A file that is not a
  // readable database, or one of a newer schema, is reported and left untouched. A failing
  // read-only open leaves the store working without it.
  //
  // Keyword tables that an earlier build laid out otherwise (other options, another kind of
  // table, lookups keyed otherwise) work with every statement as they are, only slower:
  // they are built again at the open, or left for rebuildTablesOfEarlierLayout.
  enum class EarlierLayout { RebuiltAtOpen, LeftForLater };
  static std::expected<std::shared_ptr<SqlStore>, StoreError> open(
      const std::filesystem::path& file, EarlierLayout earlier = EarlierLayout::RebuiltAtOpen);
  // The main database, DB_FILE_NAME in the user's cache folder.
  static std::expected<std::shared_ptr<SqlStore>, StoreError> openMain(
      EarlierLayout earlier = EarlierLayout::RebuiltAtOpen);
  // A store without a connection: every read yields nothing, every write reports false.
  // What a process carries on with when its database cannot be opened.
  static std::shared_ptr<SqlStore> disconnected();

  SqlStore(const SqlStore&) = delete;
  SqlStore& operator=(const SqlStore&) = delete;
  ~SqlStore();

  // The file the store was opened on; absent for a disconnected store.
  const std::optional<std::filesystem::path>& databasePath() const { return path_; }
  bool isOpen() const { return client_ != nullptr; }
  bool hasEventQueryClient() const { return eventQueryClient_ != nullptr; }

  // The 22 schema statements in the order they run (21 tables and one index).
  static std::span<const std::string_view> schema();
  // Tables of this build beside the schema: LocalFileVersions.
  static std::span<const std::string_view> sideSchema();
  // The lookup tables beside the keyword tables, created after the schema: from a
  // document's identity to its rows, and from each keyword token to the rows holding it.
  // They follow every write of the keyword operations below, in the same transaction, so
  // the keyword tables are written only through those operations.
  static std::span<const std::string_view> lookupSchema();
  // The index of the Indexing table by item (metadata_id, account).
  static std::string_view piecesByItemIndex();
  // The indexes of the metadata's own rows (its full-text table's content), each its name and
  // statement: by time stamp, and the rows of no id or no account.
  struct NamedIndex {
    std::string_view name;
    std::string_view create;
  };
  static std::span<const NamedIndex> metadataIndexes();

  // Schema upkeep. A statement that fails (an existing column, a missing table) is
  // skipped and the caller goes on; the result says whether it ran.
  bool createTable(std::string_view statement);
  // Only the tables of the schema can be dropped.
  bool dropTable(std::string_view name);
  // The schema and the lookup tables.
  void createTables();
  // The schema's tables and the lookup tables.
  void dropAllTables();
  // Builds the lookup tables again from the keyword tables, as for a file of an earlier
  // build (or one whose keyword tables were written behind the store's back).
  bool rebuildKeywordLookup();
  // Registers levenshtein on the read-write connection again (after a rebuild).
  bool registerLevenshteinFunction();
  // Runs the migrations whose build k satisfies fromBuild <= k <= toBuild, in ascending
  // order of k, each statement once. A statement that finds its change already made (an
  // existing column) is passed over; one that fails otherwise is skipped and reported, and
  // the next one runs.
  [[nodiscard]] std::expected<void, std::vector<MigrationFailure>> runMigrations(int64_t fromBuild,
                                                                                 int64_t toBuild);

  // Runs `body` on the read-write connection with the store's lock held, for the checks and
  // repairs that need SQLite itself; false without a connection. The kept statements are let
  // go first, since a repair may drop the tables they read.
  bool withConnection(const std::function<bool(sqlite3*)>& body);

  // Generic runners for callers with statements of their own.
  // One step; true when the statement is done.
  bool execute(std::string_view sql, const SqlValues& values = {});
  // The first column of every row as text; NULL and empty values are left out.
  std::vector<std::string> queryStrings(std::string_view sql, const SqlValues& values = {});
  // Hands every row to `onRow` until it returns false or the rows end; false when the
  // statement could not be prepared or a step failed. `onRow` runs under the store's lock
  // and must not call the store.
  bool queryRows(std::string_view sql, const SqlValues& values,
                 const std::function<bool(const Statement&)>& onRow);
  // The same on the search road's read-only connection: the last commit, never waiting for a
  // writer. `onRow` must not call the store.
  bool searchRows(std::string_view sql, const SqlValues& values,
                  const std::function<bool(const Statement&)>& onRow) const;
  // The search road's reads of this store on this thread, while it lives, in one read
  // transaction: every read sees the same commit, and none pays a transaction of its own.
  // Other threads' reads wait for it, as for any read of the search road, so it is held for
  // one question at most; reads of the writer's connection (queryRows, the writes) must not be
  // made meanwhile when the store has no read-only connection.
  class SearchSnapshot {
   public:
    explicit SearchSnapshot(const SqlStore& store);
    ~SearchSnapshot();
    SearchSnapshot(const SearchSnapshot&) = delete;
    SearchSnapshot& operator=(const SearchSnapshot&) = delete;

   private:
    std::unique_ptr<ReadSession> session_;
  };
  // Where a crawl-state row is read: on the writer's connection (what this thread's writes
  // left) or, for results, through searchRows.
  enum class ReadFrom { writer, search };

  // Group commit: every write in one transaction, each in a savepoint of its own, so a write
  // that returns false (or whose statement fails) leaves nothing and the others stay. The
  // writes run on this thread with the lock held for the whole group: the operations they
  // call take no lock of their own, and other threads wait for the group. A write must not
  // wait on another thread that uses the store. Which writes were kept; none when the
  // transaction could not be committed.
  std::vector<bool> writeGroup(std::span<const std::function<bool()>> writes);

  // ---- Crawl-state tables. A write replaces the row whole and clears its recrawl mark.
  bool upsertDropboxFile(const DropboxFileEntry& entry);
  bool upsertBoxFile(const BoxFileEntry& entry);
  bool upsertLocalFile(const LocalFileEntry& entry);
  // The row and the version of its content, in one transaction.
  bool upsertLocalFile(const LocalFileEntry& entry, const LocalFileVersion& version);
  bool upsertLocalFileVersion(const std::string& id, const LocalFileVersion& version);
  // The row of a local file and its version; its keyword and Indexing rows are the caller's.
  bool deleteLocalFile(const std::string& id);
  bool addLocalSkipDirectory(const std::string& path);
  bool upsertGoogleFile(const GoogleFileEntry& entry);
  bool upsertGoogleMail(const GoogleMailEntry& entry);
  bool upsertGoogleCalendarEvent(const GoogleEventEntry& entry);
  bool upsertSlackChannel(const SlackChannelEntry& entry);
  bool upsertTeamsMessage(const TeamsMessageEntry& entry);
  bool upsertMicrosoftFile(const MicrosoftFileEntry& entry);
  bool upsertMicrosoftMail(const MicrosoftMailEntry& entry);
  bool upsertMicrosoftCalendarEvent(const MicrosoftEventEntry& entry);

  // Sets the status of an item in the table of the provider and source; with an empty
  // account, of the rows with that id under every account. False when nothing could be
  // written (a provider without a table, a failing statement).
  bool setStatus(std::string_view provider, const std::string& account, const std::string& id,
                 int64_t source, int32_t status);
  // Marks the rows of a crawl-state table (of one account, or all with an empty account)
  // for a new fetch. False for a table that is not one of StoreUtils::allTables.
  bool flagRecrawl(std::string_view table, const std::string& account);

  std::optional<DropboxFileEntry> getDropboxFile(const std::string& account, const std::string& id,
                                                 ReadFrom from = ReadFrom::writer);
  std::optional<BoxFileEntry> getBoxFile(const std::string& account, const std::string& id,
                                         ReadFrom from = ReadFrom::writer);
  std::optional<LocalFileEntry> getLocalFile(const std::string& id,
                                             ReadFrom from = ReadFrom::writer);
  // Absent for a row written by an earlier build, which kept no version.
  std::optional<LocalFileVersion> getLocalFileVersion(const std::string& id);
  bool isLocalSkipDirectory(const std::string& path);
  std::optional<GoogleFileEntry> getGoogleFile(const std::string& account, const std::string& id,
                                               ReadFrom from = ReadFrom::writer);
  std::optional<GoogleMailEntry> getGoogleMail(const std::string& account, const std::string& id,
                                               ReadFrom from = ReadFrom::writer);
  std::optional<GoogleEventEntry> getGoogleCalendarEvent(const std::string& account,
                                                         const std::string& id,
                                                         ReadFrom from = ReadFrom::writer);
  std::optional<SlackChannelEntry> getSlackChannel(const std::string& account,
                                                   const std::string& channelId,
                                                   ReadFrom from = ReadFrom::writer);
  std::optional<TeamsMessageEntry> getTeamsMessage(const std::string& account,
                                                   const std::string& messageId,
                                                   ReadFrom from = ReadFrom::writer);
  std::optional<MicrosoftFileEntry> getMicrosoftFile(const std::string& account,
                                                     const std::string& id,
                                                     ReadFrom from = ReadFrom::writer);
  std::optional<MicrosoftMailEntry> getMicrosoftMail(const std::string& account,
                                                     const std::string& id,
                                                     ReadFrom from = ReadFrom::writer);
  std::optional<MicrosoftEventEntry> getMicrosoftCalendarEvent(const std::string& account,
                                                               const std::string& id,
                                                               ReadFrom from = ReadFrom::writer);

  // One row of the account waiting to be fetched (`CrawlStatus::kPending`); which one is not
  // defined.
  std::optional<GoogleFileEntry> nextPendingGoogleFile(const std::string& account);
  std::optional<std::string> nextPendingGoogleMailId(const std::string& account);
  std::optional<MicrosoftFileEntry> nextPendingMicrosoftFile(const std::string& account);
  std::optional<TeamsMessageEntry> nextPendingTeamsMessage(const std::string& account);
  std::optional<BoxFileEntry> nextPendingBoxFile(const std::string& account);

  // The channel's modified time; 0 when it has no row.
  double getSlackChannelModified(const std::string& account, const std::string& channelId);

  // Each delete is one transaction with the keyword rows it takes along: when a statement
  // fails nothing is removed and the result is false. A negative source stands for every
  // source.
  bool deleteGoogleItem(const std::string& account, const std::string& id, int64_t source);
  bool deleteMicrosoftItem(const std::string& account, const std::string& id, int64_t source);
  bool deleteLocalFiles(int64_t source);
  bool deleteGoogleAccountItems(const std::string& account, int64_t source);
  bool deleteMicrosoftAccountItems(const std::string& account, int64_t source);
  // The account's rows of one crawl-state table; no keyword rows. False for a table that is
  // not one of StoreUtils::allTables.
  bool deleteAccountItems(std::string_view table, const std::string& account, int64_t source);

  // ---- Indexing table.
  bool upsertIndexingEntry(const IndexingEntry& entry);
  // The piece `id` and every stored piece from id - radius (at least 0) to id + radius.
  IndexWindow getIndexWindow(uint64_t id, uint64_t radius);
  // The pieces of an item; with a cut-off above 0 only those modified before it.
  std::vector<uint64_t> indexIdsForDocument(const std::string& account, const std::string& id,
                                            double cutoff);
  std::vector<uint64_t> indexIdsForAccount(const std::string& account, int64_t source);
  bool deleteIndexingEntries(const std::string& account, int64_t source);

  // ---- Conversation history.
  bool upsertConversation(const Conversation& conversation);
  bool addRealtimeConversation(const Uuid& id);
  // Conversations modified at or after `since`; rows that do not decode are skipped.
  std::unordered_map<Uuid, ConversationHistory> loadConversationHistory(double since);
  std::optional<Conversation> loadConversation(const Uuid& id);
  bool deleteConversationsBefore(double cutoff);
  // Every conversation modified up to `moment`, its own whole second included (times are
  // stored in whole seconds, so one saved a moment earlier may carry that same second).
  bool deleteConversationsThrough(double moment);

  // ---- Recent items.
  // Replaces the entries of one list in one transaction; with nothing to write (or a
  // failing delete) the transaction is rolled back and the old entries stay.
  bool replaceRecentEntries(const std::vector<RecentDataEntry>& entries, RecentDataType type);
  // Records an opened result, keeping one row per deep link.
  bool addRecentClick(const SearchResult& result);
  // Recently modified items, newest first; since and limit apply when above 0.
  std::vector<DocumentMetadata> recentDocumentMetadata(int64_t since, int64_t limit,
                                                       std::optional<DocumentMetadataType> type);
  std::vector<RecentDataEntry> loadRecentEntries(RecentDataType type);
  std::vector<SearchResult> loadRecentClicks(int64_t since, int64_t limit);
  bool deleteRecentClicksBefore(double cutoff);
  bool deleteRecentClicksThrough(double moment);  // as deleteConversationsThrough

  // ---- Keyword tables. A replace is one transaction: a failing delete or insert leaves the
  // old row in place and reports false.
  bool replaceDocumentKeywords(const IndexableDocument& document,
                               const std::vector<std::string>& keywords);
  bool replaceCalendarKeywords(const IndexableDocument& document, const std::string& keywordText);
  bool deleteChunkKeywords(const IndexableDocument& document);
  // The piece keyword rows of these pieces of the account, with their lookup rows, in one
  // transaction (a document keeps its other pieces).
  bool deletePieceKeywords(const std::string& account, const std::vector<uint64_t>& pieceIds);
  // Adds a piece row; the caller removes the document's old piece rows first.
  bool upsertChunkKeywords(uint64_t pieceId, const IndexableDocument& document,
                           const std::vector<std::string>& keywords);
  bool replaceDocumentMetadata(const std::string& id, const std::string& account, int64_t timestamp,
                               const DocumentMetadata& metadata);
  // The keyword, piece and metadata rows of an account, narrowed to one document when `id`
  // is not empty and to one source's documents when `source` is 0 or more.
  bool deleteKeywords(const std::string& account, const std::string& id, int64_t source);
  bool deleteCalendarKeywords(const std::string& account, const std::string& id, int64_t source);
  // One indexed document in one transaction: its keyword row, its piece rows (the old ones
  // removed first) and its metadata row. All of it is written or, when any statement
  // fails, none of it. Two calls for one document never interleave.
  bool writeIndexedDocument(
      const IndexableDocument& document, const std::vector<std::string>& keywords,
      const std::vector<std::pair<uint64_t, std::vector<std::string>>>& pieces, int64_t timestamp,
      const DocumentMetadata& metadata);

  // ---- Keyword tables of an earlier build's layout (see open).
  // Their names, in the order they are built again, kEarlierSchemaStep first where the file's
  // schema is older than kDatesLoweredVersion; empty once none is left (and without a
  // connection).
  std::vector<std::string> tablesOfEarlierLayout();
  // Whether the file's schema is older than kDatesLoweredVersion and its upgrade still to come.
  bool awaitsSchemaUpgrade() const { return earlierSchema_.load(); }
  // Builds them again, rows and rowids kept, one at a time: each in a transaction of its own
  // under the store's lock, which other writers get between two tables, while searches on the
  // read-only connection are answered from the earlier table until the new one is committed.
  // The upgrade of an earlier schema is made in steps of a bounded number of rows instead,
  // each a transaction of its own (see kSchemaVersion). `beforeEachCommit` runs inside each
  // transaction once its rows are written. False when a table could not be built, or a stop
  // was asked for before one (or between two steps): it and the ones after it are left to the
  // next try, which starts the upgrade of an earlier schema again from its first step.
  bool rebuildTablesOfEarlierLayout(
      const std::function<void(std::string_view table)>& beforeEachCommit = {},
      std::stop_token stop = {});
  // The document keyword rows each step of that upgrade reads (a step of the other tables, or
  // of the time stamps, four times as many); tests set few, to stop it at many places.
  void setRowsPerUpgradeStep(int64_t rows) { rowsPerUpgradeStep_ = rows < 1 ? 1 : rows; }

  // ---- Keyword match queries. No words: an empty result without touching the database.
  // Documents whose keywords match the words within each word's tolerance, by match count;
  // equal counts by fewer edits, then the newer document (DocumentMetadata), then id and
  // account.
  // With `pruned` given, only what pruneKeywordResults keeps of them where it keeps any (and
  // *pruned is set true), the others never ranked; else all of them (*pruned false).
  std::vector<KeywordResult> matchDocumentKeywords(WordList words, bool* pruned = nullptr);
  // The same, confined to the documents that pass the filters, and ranked batch by batch: the
  // filters' candidates (metadata rows, a document of several once per row) in rowid order,
  // 100 at a time, each batch's hits ranked as above.
  std::vector<KeywordResult> matchFilteredDocumentKeywords(WordList words,
                                                           const SearchFilters& filters,
                                                           bool* pruned = nullptr);
  // One batch each: the documents (ids[i], accounts[i]). Lists of unequal length give
  // nothing.
  void recountDocumentMatches(WordList ids, WordList accounts, WordList words,
                              std::vector<KeywordResult>& results);
  void matchChunkKeywords(WordList accounts, WordList ids, WordList words, DocumentSet& seen,
                          DocumentHits& hits);
  void collectIndexIdsByDocument(WordList ids, WordList accounts, DocumentSet& seen,
                                 DocumentPieceIds& pieces);
  // The batch drivers: the per-batch query over consecutive slices of `batchSize` entries.
  void recountDocumentMatchesInBatches(WordList ids, WordList accounts, WordList words,
                                       size_t batchSize, std::vector<KeywordResult>& results);
  void matchChunkKeywordsInBatches(WordList accounts, WordList ids, WordList words,
                                   size_t batchSize, DocumentSet& seen, DocumentHits& hits);
  void indexIdsByDocument(WordList ids, WordList accounts, size_t batchSize, DocumentSet& seen,
                          DocumentPieceIds& pieces);
  // Whether each document (ids[i], accounts[i]) has a piece stored, in order, one index seek
  // each. Absent while the index of pieces by item is still to be made, when the lists differ
  // in length or a read fails.
  std::optional<std::vector<bool>> documentsWithPieces(WordList ids, WordList accounts);

 private:
  using Guard = std::unique_lock<std::mutex>;

  SqlStore(std::optional<std::filesystem::path> path, sqlite3* client, sqlite3* eventQueryClient);

  // A thread inside writeGroup holds the lock already: its operations join the group.
  Guard lock() const {
    if (groupThread_.load(std::memory_order_relaxed) == std::this_thread::get_id())
      return Guard(mutex_, std::defer_lock);
    return Guard(mutex_);
  }

  // A read of the search road: on the read-only connection under its own lock, inside one
  // read transaction; without that connection, on the read-write one under the store's lock.
  // A session made on a thread that holds one of this store already joins it.
  class ReadSession {
   public:
    explicit ReadSession(const SqlStore& store);
    ReadSession(const ReadSession&) = delete;
    ReadSession& operator=(const ReadSession&) = delete;
    ~ReadSession();
    std::optional<Statement> prepare(std::string_view sql) const;
    // The road of a file still to be upgraded (see kSchemaVersion), as it stood before the
    // session's snapshot was taken, so that every read of the session goes the same road and
    // finds what it needs in the snapshot: every row read (of documents, of pieces), or the
    // lookup tables with the rows' date keywords read lowered, or (all false) the upgraded
    // file.
    bool readsEveryRow() const { return everyRow_; }
    bool readsEveryPieceRow() const { return everyPieceRow_; }
    bool readsDatesLowered() const { return datesLowered_; }
    // The read-only connection's data_version in this session's snapshot, which changes with
    // every commit of another connection; none for a session on the writer's connection,
    // whose own commits leave it as it was.
    std::optional<int64_t> readerVersion() const;

   private:
    const SqlStore* owner_ = nullptr;
    const SqlStore* store_ = nullptr;  // null for a session that joined another
    std::unique_lock<std::mutex> lock_;
    sqlite3* db_ = nullptr;
    StatementCache* statements_ = nullptr;
    bool inTransaction_ = false;
    bool everyRow_ = false;
    bool everyPieceRow_ = false;
    bool datesLowered_ = false;
  };
  // Returns once every read session begun before it has ended: a session begun after it
  // reads the road flags as they are now. Called without the store's lock.
  void awaitReadSessions() const;
  ReadSession readSession() const { return ReadSession(*this); }
  // Whether the index of pieces by item exists yet (a file of an earlier build has it made
  // in the background).
  static bool piecesByItemIndexed(const ReadSession& session);
  // Per word, the vocabulary's tokens within its tolerance.
  std::vector<std::vector<std::string>> vocabularyMatches(WordList words) const;
  // The helpers below expect the caller to hold the lock; the guard argument proves it.
  std::optional<Statement> prepare(const Guard&, std::string_view sql) const;
  bool run(const Guard&, std::string_view sql, const SqlValues& values) const;
  // Runs `body` inside a savepoint: kept when it returns true and the release succeeds,
  // rolled back otherwise. Savepoints nest, so a body may call another such operation.
  // Tokens dropped from KeywordVocabulary leave the in-memory vocabulary only once the
  // outermost savepoint commits: a token it lacks would never be searched for.
  bool inSavepoint(const Guard&, const std::function<bool()>& body);
  // Whether a new document keyword row takes its time stamp at once, or from the metadata
  // write that follows in the same savepoint, which stamps every row of the document; or
  // none: a page's row of a document that grows page by page (tied to its pieces in
  // DocumentKeywordPieces) has its document's newest time read from the metadata, so that a
  // metadata write, given `never` too, need not stamp each of the document's rows again.
  enum class Stamping { now, byMetadata, never };
  bool replaceDocumentKeywords(const Guard&, const IndexableDocument& document,
                               const std::vector<std::string>& keywords,
                               Stamping stamping = Stamping::now);
  bool deleteChunkKeywords(const Guard&, const IndexableDocument& document);
  bool upsertChunkKeywords(const Guard&, uint64_t pieceId, const IndexableDocument& document,
                           const std::vector<std::string>& keywords);
  bool replaceDocumentMetadata(const Guard&, const std::string& id, const std::string& account,
                               int64_t timestamp, const DocumentMetadata& metadata,
                               Stamping stamping = Stamping::now);
  // A page of a document that grows page by page: a keyword row of its own, tied to the
  // page's pieces, so that the write costs what the page holds.
  bool appendDocumentKeywords(const Guard&, const IndexableDocument& document,
                              const std::vector<std::string>& keywords,
                              std::span<const std::pair<uint64_t, std::vector<std::string>>> pieces);
  // Sets the full-text indexes of DocumentKeywords and DocumentMetadata to merge their
  // segments sixteen at a time, once per connection, before its first write to either.
  void mergeSegmentsLessOften(const Guard&);
  // The first column of every row as an integer; absent when a statement fails.
  std::optional<std::vector<int64_t>> integers(const Guard&, std::string_view sql,
                                               const SqlValues& values) const;
  // The rows of each (first[i], second[i]) through a lookup statement of two parameters.
  std::optional<std::vector<int64_t>> rowsOfPairs(const Guard&, std::string_view sql,
                                                  WordList first, WordList second) const;
  // Removes rows of a keyword table by rowid with their lookup entries, and the vocabulary
  // tokens no row holds any more, except those in `kept` (sorted; about to be written again).
  // Removed metadata rows have their document's keyword rows stamped again unless `stamping`
  // is never.
  bool removeKeywordRows(const Guard&, std::string_view table, const std::vector<int64_t>& rows,
                         const std::vector<std::string>& kept = {},
                         Stamping stamping = Stamping::now);
  // Adds a row to a keyword table and its identity to the lookup table; the new rowid.
  std::optional<int64_t> insertKeywordRow(const Guard&, std::string_view table,
                                          std::string_view insert, const SqlValues& values,
                                          Stamping stamping = Stamping::now);
  bool addTokens(const Guard&, int64_t row, std::string_view keywordText);
  // Whether a row of DocumentKeywords (or a posting) still holds the vocabulary token;
  // absent when a read fails.
  std::optional<bool> tokenHeld(const Guard&, const std::string& token);
  // Drops the postings that the full-text index answers for (files before schema 3).
  bool dropIndexedPostings(const Guard&);
  // The lookup tables built again whole, time stamps kept and schema set to this build's,
  // in one savepoint; from the rows with their date keywords lowered by `lowering` when
  // given, else from the rows as they are.
  bool rebuildKeywordLookup(const Guard&, const keyword_store::MonthNames* lowering = nullptr);
  // One step of that rebuild (the time stamps and schema left out): a bounded number of rows.
  bool rebuildLookupStep(const Guard&, keyword_store::LookupRebuild& rebuild);
  bool rebuildLookupTokensStep(const Guard&, keyword_store::LookupRebuild& rebuild);
  // One step of the lowering of the rows' date keywords (files before schema 4): a bounded
  // number of rows read and those that change written; false when a statement fails.
  bool lowerDateKeywordsStep(const Guard&, keyword_store::DateLowering& lowering);
  // The upgrade of a file before kDatesLoweredVersion in steps (see kSchemaVersion).
  bool upgradeEarlierSchemaInSteps(const std::function<void(std::string_view)>& beforeCommit,
                                   std::stop_token stop);
  std::vector<std::string> tablesOfEarlierLayout(const Guard&);
  // Builds one of them again in one savepoint: a keyword table made with other options or as
  // another kind of table than this build's (rows and rowids kept), or an identity lookup
  // laid out otherwise (filled again from its keyword table). False, with the table left as
  // it was, when it could not be.
  bool rebuildTableOfEarlierLayout(const Guard&, std::string_view table,
                                   const std::function<void(std::string_view)>& beforeCommit);
  // Drops the vocabulary tokens that no keyword row holds (files of schema 1).
  bool dropUnusedVocabulary(const Guard&);
  // DocumentKeywordTimes made again from the keyword and metadata rows.
  bool fillKeywordTimes(const Guard&);
  // The time stamps of these document keyword rows read again from the metadata.
  bool stampKeywordRows(const Guard&, const std::vector<int64_t>& rows);
  // Lowers the date keywords at the end of the document and piece rows (files before schema
  // 4) by `months`; whether any row changed, absent when a statement fails.
  std::optional<bool> lowerDateKeywords(const Guard&, const keyword_store::MonthNames& months);
  // Brings a file of `version` (before kDatesLoweredVersion) to 4, or to this build's schema
  // where its lookup tables are built whole, in one savepoint; `beforeCommit` runs inside it.
  // False, with the file as it was, when that could not be done.
  bool upgradeEarlierSchema(const Guard&, int64_t version,
                            const std::function<void(std::string_view)>& beforeCommit);
  // Registers the SQL function that the searches of a file before kDatesLoweredVersion read
  // its keyword rows through (see open): the text with its date keywords lowered.
  bool registerLoweredDates(sqlite3* db);
  bool loadVocabulary(const Guard&);
  bool deleteKeywords(const Guard&, const std::string& account, const std::string& id,
                      int64_t source);
  bool deleteCalendarKeywords(const Guard&, const std::string& account, const std::string& id,
                              int64_t source);

  std::optional<std::filesystem::path> path_;
  sqlite3* client_ = nullptr;            // the read-write connection; every statement runs here
  sqlite3* eventQueryClient_ = nullptr;  // read-only; the reads of ReadSession run here
  mutable std::mutex mutex_;             // held for the whole of each write operation
  mutable StatementCache statements_;    // of client_; under mutex_
  std::atomic<std::thread::id> groupThread_{};  // the thread inside writeGroup, if any
  mutable std::mutex readMutex_;                // held for the whole of each ReadSession
  // The metadata rows a filter's indexes let through, as the read-only connection last read
  // them, and the data_version of that read's snapshot (see matchFilteredDocumentKeywords).
  // Under readMutex_.
  struct FilterRows {
    std::string key;
    int64_t dataVersion = 0;
    std::shared_ptr<const std::vector<int64_t>> rows;
    int64_t last = 0;
    bool timesApplied = false;
  };
  mutable FilterRows filterRows_;
  mutable StatementCache readStatements_;       // of eventQueryClient_; under readMutex_
  // Tokens of DocumentKeywords. Written under mutex_ and, for each change, vocabularyMutex_
  // exclusively; read by searches under vocabularyMutex_ shared, without mutex_.
  KeywordVocabulary vocabulary_;
  mutable std::shared_mutex vocabularyMutex_;
  // Under mutex_: how deep the open savepoints are, and the tokens dropped from the table
  // within them, for the vocabulary to forget at the outermost commit.
  int savepointDepth_ = 0;
  std::vector<std::string> droppedTokens_;
  // Under mutex_: tokens inserted into KeywordVocabulary within the open savepoints, and
  // tokens in memory that the table may lack (their insert or their row was rolled back,
  // or they were dropped): only those are written again, so a known token costs indexing
  // no statement.
  std::vector<std::string> insertedTokens_;
  std::unordered_set<std::string> unstoredTokens_;
  // Set while the file's schema is older than kDatesLoweredVersion (see open); cleared, under
  // mutex_, once the upgrade is committed and the vocabulary read again.
  std::atomic<bool> earlierSchema_{false};
  // Set while such a file's searches of documents read every keyword row: until the lookup
  // tables they need are whole and the vocabulary is read from them; the searches of pieces
  // until every lookup table is. Cleared before earlierSchema_; set again only before
  // awaitReadSessions, ahead of a try that builds the lookup tables anew.
  std::atomic<bool> everyRowSearches_{false};
  std::atomic<bool> everyPieceRowSearches_{false};
  // The locale's month names that the lowering reads (those not in lower case), taken once.
  keyword_store::MonthNames monthNames_;
  std::atomic<int64_t> rowsPerUpgradeStep_{5000};  // see setRowsPerUpgradeStep
  // Under mutex_: whether this connection has seen the keyword indexes' merge settings (see
  // mergeSegmentsLessOften).
  bool mergingChecked_ = false;
};

}  // namespace quillfern
