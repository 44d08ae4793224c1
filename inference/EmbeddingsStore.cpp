#include "inference/EmbeddingsStore.h"

#include <algorithm>

#include "platform/PrivateDatabase.h"
#include "platform/SqliteVec.h"
#include "platform/XdgFolders.h"
#include "storage/StoreDamage.h"
#include "storage/WriteGroup.h"

namespace quillfern {
namespace {

constexpr std::string_view kTable = "Embeddings";

// A prepared statement finalized on every path.
class Prepared {
 public:
  Prepared(sqlite3* db, std::string_view sql) {
    if (db == nullptr) return;
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
      reportIfDamaged(db, rc);
    }
  }
  // One step; a failure that says the file is damaged is reported.
  int step() const {
    const int rc = sqlite3_step(stmt_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) reportIfDamaged(sqlite3_db_handle(stmt_), rc);
    return rc;
  }
  ~Prepared() { sqlite3_finalize(stmt_); }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  explicit operator bool() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

int bindVector(sqlite3_stmt* stmt, int index, std::span<const float> vector) {
  // Native float32 in machine order (little-endian here), as sqlite-vec reads it.
  return sqlite3_bind_blob(stmt, index, vector.data(), static_cast<int>(vector.size_bytes()),
                           SQLITE_TRANSIENT);
}

}  // namespace

std::shared_ptr<EmbeddingsStore> EmbeddingsStore::shared() {
  static const std::shared_ptr<EmbeddingsStore> store = [] {
    auto folder = platform::cacheFolder();
    std::optional<std::filesystem::path> file;
    if (folder) file = *folder / DB_FILE_NAME;
    return std::make_shared<EmbeddingsStore>(file);
  }();
  return store;
}

std::string EmbeddingsStore::tableStatement(int embeddingDimensions) {
  return "CREATE VIRTUAL TABLE IF NOT EXISTS Embeddings USING vec0(\n    id INTEGER PRIMARY "
         "KEY,\n    embedding float[" +
         std::to_string(embeddingDimensions) + "] distance_metric=cosine)";
}

EmbeddingsStore::EmbeddingsStore(std::optional<std::filesystem::path> file, int embeddingDimensions)
    : path_(std::move(file)), embeddingDimensions_(embeddingDimensions), scanThreads_(0) {
  setScanThreads(kScanThreads);
  open();
}

EmbeddingsStore::~EmbeddingsStore() { sqlite3_close_v2(client_); }

void EmbeddingsStore::open() {
  // vec0 must be registered before the connection opens.
  if (!platform::registerSqliteVec()) return;
  if (!path_) return;
  // A file SQLite cannot read at all (a damaged header) would fail every call for good: it is
  // kept for the user beside a new one, whose vectors come back as the items are indexed again.
  std::error_code ec;
  if (std::filesystem::exists(*path_, ec) && databaseFileDamaged(*path_)) {
    if (auto aside = moveDatabaseAside(*path_)) movedAside_ = *aside;
  }
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  auto db = platform::openPrivateDatabase(*path_, flags);
  if (!db) return;
  client_ = *db;
  sqlite3_busy_timeout(client_, kBusyTimeoutMs);
  const std::string mmap = "PRAGMA mmap_size = " + std::to_string(kMmapBytes);
  sqlite3_exec(client_, mmap.c_str(), nullptr, nullptr, nullptr);
  // A vector's insert rewrites pages of its chunk's blobs: with a rollback journal each insert
  // copied them aside and synced twice, about 15 ms a vector. The write-ahead log, synced at
  // checkpoints, holds the same guarantee the main database has.
  sqlite3_exec(client_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(client_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  // Sorts stay in memory: on a full disk no temporary file could be made for them.
  sqlite3_exec(client_, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
  createTable(kTableLabel, tableStatement(embeddingDimensions_));
}

void EmbeddingsStore::createTable(std::string_view /*label*/, std::string_view statement) {
  std::lock_guard guard(writeMutex_);
  Prepared stmt(client_, statement);
  if (stmt) stmt.step();
}

void EmbeddingsStore::dropTable(std::string_view name) {
  // The name becomes part of the statement text, so it must be the one table of ours.
  if (name != kTable) return;
  std::lock_guard guard(writeMutex_);
  Prepared stmt(client_, "DROP table " + std::string(name) + ";");
  if (stmt) stmt.step();
}

void EmbeddingsStore::recreateTable() {
  dropTable(kTable);
  createTable(kTableLabel, tableStatement(embeddingDimensions_));
}

bool EmbeddingsStore::withConnection(const std::function<bool(sqlite3*)>& body) {
  std::lock_guard guard(writeMutex_);
  if (client_ == nullptr) return false;
  return body(client_);
}

bool EmbeddingsStore::recreateDamagedTable() {
  std::lock_guard guard(writeMutex_);
  if (client_ == nullptr || !dropDamagedTables(client_, {std::string(kTable)})) return false;
  createTable(kTableLabel, tableStatement(embeddingDimensions_));
  // The new chunks have the layout the scan reads, whatever the damaged ones looked like.
  scanReadsLayout_.store(true);
  Prepared probe(client_, "SELECT count(*) FROM Embeddings");
  return probe && probe.step() == SQLITE_ROW;
}

std::uint64_t EmbeddingsStore::maxId() {
  Prepared stmt(client_, "    SELECT MAX(id) as last_id FROM Embeddings");
  if (!stmt || stmt.step() != SQLITE_ROW) return 0;
  const sqlite3_int64 id = sqlite3_column_int64(stmt.get(), 0);  // NULL reads as 0
  return id > 0 ? static_cast<std::uint64_t>(id) : 0;
}

bool EmbeddingsStore::insert(std::uint64_t id, std::span<const float> vector) {
  std::lock_guard guard(writeMutex_);
  return insertRow(id, vector);
}

bool EmbeddingsStore::insertAll(std::span<const StoredVector> vectors) {
  if (vectors.empty()) return true;
  std::lock_guard guard(writeMutex_);
  return inSavepoint([&] {
    for (const auto& [id, vector] : vectors)
      if (!insertRow(id, vector)) return false;
    return true;
  });
}

std::vector<bool> EmbeddingsStore::writeGroup(std::span<const std::function<bool()>> writes) {
  std::lock_guard guard(writeMutex_);
  return runWriteGroup(client_, writes,
                       [this](const std::function<bool()>& body) { return inSavepoint(body); });
}

bool EmbeddingsStore::inSavepoint(const std::function<bool()>& body) {
  const auto run = [&](const char* sql) {
    return sqlite3_exec(client_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  };
  if (client_ == nullptr) return false;
  const bool outermost = sqlite3_get_autocommit(client_) != 0;
  if (!run("SAVEPOINT quillfern_vectors")) return false;
  const bool kept = body() && run("RELEASE quillfern_vectors");
  if (!kept) {
    // Rolling back to the savepoint keeps it open; releasing it then ends it with nothing
    // written.
    run("ROLLBACK TO quillfern_vectors");
    run("RELEASE quillfern_vectors");
    // A commit that failed may leave the transaction open; the next write must not join it.
    if (outermost && sqlite3_get_autocommit(client_) == 0) run("ROLLBACK");
  }
  return kept;
}

bool EmbeddingsStore::insertRow(std::uint64_t id, std::span<const float> vector) {
  if (vector.size() != static_cast<size_t>(embeddingDimensions_)) return false;
  Prepared stmt(client_, "INSERT INTO Embeddings(id, embedding)\nVALUES (?,?)");
  if (!stmt) return false;
  sqlite3_bind_int64(stmt.get(), 1, static_cast<sqlite3_int64>(id));
  bindVector(stmt.get(), 2, vector);
  return stmt.step() == SQLITE_DONE;
}

std::optional<std::vector<SemanticHit>> EmbeddingsStore::search(std::span<const float> vector,
                                                                int k) {
  if (vector.size() != static_cast<size_t>(embeddingDimensions_) || k <= 0) return std::nullopt;
  if (client_ == nullptr) return std::nullopt;
  if (scanReadsLayout_.load()) {
    auto scanned = scan(vector, k);
    if (scanned) {
      if (scanned->empty()) return std::nullopt;
      return std::move(*scanned);
    }
    // A file the scan does not understand stays with vec0; a failed read only this time.
    if (scanned.error() == ScanError::layout) scanReadsLayout_.store(false);
  }
  return searchWithVec0(vector, k);
}

std::optional<std::vector<SemanticHit>> EmbeddingsStore::searchWithVec0(
    std::span<const float> vector, int k) {
  if (vector.size() != static_cast<size_t>(embeddingDimensions_) || k <= 0) return std::nullopt;
  // The SQLite of the platform (3.40) refuses a knn query bounded only by LIMIT: the bound
  // goes in as the k constraint.
  Prepared stmt(client_,
                "SELECT id, distance \nFROM Embeddings\nWHERE embedding MATCH ? AND k = ?\n"
                "ORDER BY distance");
  if (!stmt) return std::nullopt;
  bindVector(stmt.get(), 1, vector);
  sqlite3_bind_int(stmt.get(), 2, k);
  std::vector<SemanticHit> hits;
  while (stmt.step() == SQLITE_ROW) {
    const sqlite3_int64 id = sqlite3_column_int64(stmt.get(), 0);
    hits.emplace_back(static_cast<std::uint64_t>(id),
                      static_cast<float>(sqlite3_column_double(stmt.get(), 1)));
  }
  if (hits.empty()) return std::nullopt;
  return hits;
}

bool EmbeddingsStore::remove(std::span<const std::uint64_t> ids) {
  std::lock_guard guard(writeMutex_);
  lastRemoveStatements_ = 0;
  if (ids.empty()) return true;
  // vec0 answers an identifier list (IN) by reading every stored vector, and one identifier
  // by its rowid index: a delete per identifier costs in proportion to the item, not the
  // store. One savepoint holds them all, so that the pages of a chunk go to the log once.
  Prepared stmt(client_, kDeleteStatement);
  if (!stmt) return false;
  bool each = true;
  const bool kept = inSavepoint([&] {
    for (const auto id : ids) {
      sqlite3_reset(stmt.get());
      sqlite3_bind_int64(stmt.get(), 1, static_cast<sqlite3_int64>(id));
      ++lastRemoveStatements_;
      // A failing delete does not stop the others.
      if (stmt.step() != SQLITE_DONE) each = false;
    }
    sqlite3_reset(stmt.get());
    return true;
  });
  return kept && each;
}

}  // namespace quillfern
