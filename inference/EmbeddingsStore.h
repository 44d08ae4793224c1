// The vector table: one sqlite-vec vec0 table `Embeddings` in its own SQLite file, keyed by
// the running piece identifier that the piece's Indexing and keyword rows carry, with cosine
// distance. It creates and drops the table, reports the largest identifier, inserts one
// vector, answers k-nearest-neighbour queries and deletes by identifiers.
//
// The connection is opened in SQLite's serialized mode, so the crawler (inserts, deletes),
// questions (searches) and the main thread share it. Writes take the store's write lock, so
// that a write group's transaction holds no other thread's rows. A search reads the vectors
// through connections of its own, one per scanning thread (EmbeddingsStoreScan).
// No operation throws or reports beyond its result: a store whose file did not open answers
// every call with its failure value.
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
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillfern {

// (piece identifier, cosine distance): 0 is the same direction, larger is further away.
using SemanticHit = std::pair<std::uint64_t, float>;

// One piece's vector under its identifier, as it waits to be stored.
struct StoredVector {
  std::uint64_t id = 0;
  std::vector<float> vector;
};

class EmbeddingsStore {
 public:
  static constexpr std::string_view DB_FILE_NAME = "quillfern_embeddings.db";
  static constexpr std::string_view kTableLabel = "QuillfernEmbeddings";
  static constexpr int kEmbeddingDimensions = 768;
  static constexpr int kBusyTimeoutMs = 5000;
  // One vector by its identifier: vec0 finds it through its rowid index.
  static constexpr std::string_view kDeleteStatement = "DELETE FROM Embeddings WHERE id = ?";
  // Memory-mapped reads of the vector chunks: a knn query scans every stored vector, and
  // mapped pages are read without a copy through SQLite's page cache.
  static constexpr std::int64_t kMmapBytes = 1LL << 30;
  // The most threads one search scans on: the scan is bound by memory, which a few cores
  // already read as fast as it goes.
  static constexpr int kScanThreads = 4;
  // Chunks (of 1,024 vectors) per scanning thread: 16 chunks of 768-float vectors are 48 MB, a
  // few milliseconds of one thread's scan. A smaller table is scanned by fewer threads: on a
  // busy machine a thread that waits for a processor before it finds nothing left to do still
  // holds the answer up.
  static constexpr int kChunksPerThread = 16;

  // The main store over DB_FILE_NAME in the user's cache folder, opened on first use and kept
  // for the life of the process.
  static std::shared_ptr<EmbeddingsStore> shared();

  // The file (absent: no connection) and the vector width; opens at once.
  explicit EmbeddingsStore(std::optional<std::filesystem::path> file,
                           int embeddingDimensions = kEmbeddingDimensions);
  EmbeddingsStore(const EmbeddingsStore&) = delete;
  EmbeddingsStore& operator=(const EmbeddingsStore&) = delete;
  virtual ~EmbeddingsStore();

  // The table statement for a width: an integer primary key (so that an identifier cannot be
  // stored twice) and a float vector with cosine distance.
  static std::string tableStatement(int embeddingDimensions);

  virtual void createTable(std::string_view label, std::string_view statement);
  // Only the vector table may be dropped.
  virtual void dropTable(std::string_view name);
  // Drops and re-creates the vector table, empty.
  void recreateTable();

  const std::optional<std::filesystem::path>& databasePath() const { return path_; }
  // Where a file SQLite could not read at all went, a new one made in its place; empty when
  // nothing was moved.
  const std::filesystem::path& movedAside() const { return movedAside_; }
  bool isOpen() const { return client_ != nullptr; }
  int embeddingDimensions() const { return embeddingDimensions_; }

  // Runs `body` on the store's connection with its write lock held (for checks that need
  // SQLite itself); false without a connection.
  bool withConnection(const std::function<bool(sqlite3*)>& body);
  // Takes the vector table out of a damaged file and makes it again, empty: dropped, or taken
  // out of the schema when its pages cannot be read. False when neither worked.
  bool recreateDamagedTable();

  // The largest identifier; 0 for an empty table or on any error.
  virtual std::uint64_t maxId();
  // False for a vector of another width, an identifier already stored, or a failed write.
  virtual bool insert(std::uint64_t id, std::span<const float> vector);
  // Every vector or none, in one transaction (inside writeGroup, a savepoint of its
  // transaction); false where insert would fail for any of them. An empty list writes nothing.
  virtual bool insertAll(std::span<const StoredVector> vectors);
  // Runs the writes in one transaction, each in a savepoint of its own, as SqlStore::writeGroup
  // does for the main database: which were kept. Each commit of a vector rewrites pages of its
  // chunk and appends them to the log; a group of items shares them. A fault that rolls the
  // whole transaction back keeps none.
  std::vector<bool> writeGroup(std::span<const std::function<bool()>> writes);
  // The k nearest, nearest first (of equal distances the smaller identifier); absent when the
  // query fails or finds nothing. The store's own scan answers; vec0's query does where the
  // scan cannot read the file.
  virtual std::optional<std::vector<SemanticHit>> search(std::span<const float> vector, int k);
  // vec0's own knn query, which search answers alike up to float rounding (tests and
  // benchmarks compare the two).
  std::optional<std::vector<SemanticHit>> searchWithVec0(std::span<const float> vector, int k);
  // Threads of later searches, from 1 (benchmarks and tests compare counts), and the chunks
  // that make one more of them worth starting; by default kScanThreads (at most the cores this
  // process may run on) and kChunksPerThread.
  void setScanThreads(int threads, int chunksPerThread = kChunksPerThread);
  // Deletes one identifier at a time (kDeleteStatement), all in one savepoint; true when every
  // delete succeeded and was kept (an empty list runs nothing). A failing delete does not stop
  // the others.
  virtual bool remove(std::span<const std::uint64_t> ids);
  // The number of deletes the last remove ran.
  std::size_t lastRemoveStatements() const { return lastRemoveStatements_; }

 private:
  enum class ScanError { layout, read };
  struct ScanReader;

  void open();
  bool insertRow(std::uint64_t id, std::span<const float> vector);
  // Runs `body` in a savepoint (a transaction when none is open), rolled back unless it
  // returns true; whether it was kept. Under writeMutex_.
  bool inSavepoint(const std::function<bool()>& body);
  // The k nearest by a scan of vec0's chunk tables; `layout` when they are not as expected.
  std::expected<std::vector<SemanticHit>, ScanError> scan(std::span<const float> vector, int k);
  // An idle connection of the scanning threads, or a new one.
  std::expected<std::shared_ptr<ScanReader>, ScanError> takeReader();
  void returnReader(std::shared_ptr<ScanReader> reader);

  std::optional<std::filesystem::path> path_;
  std::filesystem::path movedAside_;
  int embeddingDimensions_;
  sqlite3* client_ = nullptr;
  std::size_t lastRemoveStatements_ = 0;
  // Held by every write, for the whole of a write group; the group's writes take it again.
  std::recursive_mutex writeMutex_;
  std::atomic<int> scanThreads_;
  std::atomic<int> scanChunksPerThread_{kChunksPerThread};
  std::atomic<bool> scanReadsLayout_{true};  // false once a chunk of another shape was seen
  std::mutex readersMutex_;
  std::vector<std::shared_ptr<ScanReader>> idleReaders_;  // under readersMutex_
};

}  // namespace quillfern
