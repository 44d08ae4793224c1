// The knn scan behind EmbeddingsStore::search: every stored vector measured against the
// question, read straight from the tables in which vec0 keeps its chunks, on a few threads
// with a connection each.
//
// vec0's own query copies a chunk of 1,024 vectors whole and then measures each vector one
// float after the other, every addition waiting for the one before; over 100,000 vectors that
// took 1.7 times a plain scan, and one thread did all of it. Here a slice of a chunk at a time
// is read into a buffer that stays in the core's cache and measured 16 floats at a time, and
// the threads take chunks from a shared counter, so that one that loses its core to other
// work leaves the rest to the others.
//
// What is read (sqlite-vec 0.1.9): a row of Embeddings_chunks per chunk, with `size` slots,
// `validity` (slot i in bit i % 8 of byte i / 8) and `rowids` (a 64-bit identifier per slot);
// the chunk's vectors are the blob `vectors` of the row of Embeddings_vector_chunks00 with the
// chunk's id, `size` times the width in floats, in slot order. A delete clears the slot's bit
// and a later insert may take the slot again, so a thread reads bits, identifiers and vectors
// inside one read transaction of its connection. A chunk of any other shape ends the scan,
// and vec0 answers from then on.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>

#include "inference/EmbeddingsStore.h"
#include "platform/MachineHardware.h"

namespace quillfern {
namespace {

// Vectors read and measured at a time: 96 KB of 768-float vectors, which stay in a core's
// second-level cache between the copy and the arithmetic.
constexpr std::size_t kSliceVectors = 32;

using Floats8 = float __attribute__((vector_size(32)));

// x86-64 gets a second build of the kernel for processors with AVX2, picked when the program
// loads; elsewhere (and on older processors) the vector type is split into what the target has.
#if defined(__x86_64__)
#define QUILLFERN_SCAN_KERNEL __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define QUILLFERN_SCAN_KERNEL
#endif

// The dot product with `query` and the squared length of each of `count` vectors of `width`
// floats laid end to end.
QUILLFERN_SCAN_KERNEL void dotsAndSquares(const float* query, const float* vectors,
                                          std::size_t count, std::size_t width, float* dots,
                                          float* squares) {
  for (std::size_t i = 0; i < count; ++i) {
    const float* v = vectors + i * width;
    Floats8 d0{}, d1{}, s0{}, s1{};
    std::size_t j = 0;
    for (; j + 16 <= width; j += 16) {
      Floats8 q0, q1, v0, v1;
      std::memcpy(&q0, query + j, sizeof q0);
      std::memcpy(&q1, query + j + 8, sizeof q1);
      std::memcpy(&v0, v + j, sizeof v0);
      std::memcpy(&v1, v + j + 8, sizeof v1);
      d0 += q0 * v0;
      d1 += q1 * v1;
      s0 += v0 * v0;
      s1 += v1 * v1;
    }
    const Floats8 d = d0 + d1;
    const Floats8 s = s0 + s1;
    float dot = 0, square = 0;
    for (int lane = 0; lane < 8; ++lane) {
      dot += d[lane];
      square += s[lane];
    }
    for (; j < width; ++j) {
      dot += query[j] * v[j];
      square += v[j] * v[j];
    }
    dots[i] = dot;
    squares[i] = square;
  }
}

// Nearer, and of equal distances the smaller identifier, so that the answer does not depend
// on which thread saw a vector first.
bool nearer(const SemanticHit& a, const SemanticHit& b) {
  return a.second < b.second || (a.second == b.second && a.first < b.first);
}

// The k nearest seen so far: a heap with the furthest of them on top.
class NearestK {
 public:
  explicit NearestK(std::size_t k) : k_(k) { heap_.reserve(k + 1); }

  // Whether a vector this far can still make the k nearest.
  bool mayEnter(float distance) const {
    return heap_.size() < k_ || distance <= heap_.front().second;
  }
  void offer(const SemanticHit& hit) {
    if (heap_.size() < k_) {
      heap_.push_back(hit);
      std::push_heap(heap_.begin(), heap_.end(), nearer);
    } else if (nearer(hit, heap_.front())) {
      std::pop_heap(heap_.begin(), heap_.end(), nearer);
      heap_.back() = hit;
      std::push_heap(heap_.begin(), heap_.end(), nearer);
    }
  }
  const std::vector<SemanticHit>& hits() const { return heap_; }

 private:
  std::size_t k_;
  std::vector<SemanticHit> heap_;
};

}  // namespace

// A connection of one scanning thread at a time, in SQLite's multi-thread mode (no mutex of
// SQLite's: the pool hands it to one thread).
struct EmbeddingsStore::ScanReader {
  sqlite3* db = nullptr;
  sqlite3_stmt* chunkIds = nullptr;  // every chunk's id
  sqlite3_stmt* chunkRow = nullptr;  // one chunk's size, validity and identifiers
  ~ScanReader() {
    sqlite3_finalize(chunkIds);
    sqlite3_finalize(chunkRow);
    sqlite3_close_v2(db);
  }
};

void EmbeddingsStore::setScanThreads(int threads, int chunksPerThread) {
  scanThreads_.store(std::clamp(threads, 1, platform::usableCores()));
  scanChunksPerThread_.store(std::max(1, chunksPerThread));
}

std::expected<std::shared_ptr<EmbeddingsStore::ScanReader>, EmbeddingsStore::ScanError>
EmbeddingsStore::takeReader() {
  {
    std::lock_guard guard(readersMutex_);
    if (!idleReaders_.empty()) {
      auto reader = std::move(idleReaders_.back());
      idleReaders_.pop_back();
      return reader;
    }
  }
  if (!path_) return std::unexpected(ScanError::read);
  auto reader = std::make_shared<ScanReader>();
  // The file exists: the store's own connection made it.
  if (sqlite3_open_v2(path_->c_str(), &reader->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK)
    return std::unexpected(ScanError::read);
  sqlite3_busy_timeout(reader->db, kBusyTimeoutMs);
  const std::string mmap = "PRAGMA mmap_size = " + std::to_string(kMmapBytes);
  sqlite3_exec(reader->db, mmap.c_str(), nullptr, nullptr, nullptr);
  sqlite3_exec(reader->db, "PRAGMA query_only = 1", nullptr, nullptr, nullptr);
  sqlite3_exec(reader->db, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
  constexpr std::string_view kIds = "SELECT chunk_id FROM Embeddings_chunks ORDER BY chunk_id";
  constexpr std::string_view kRow =
      "SELECT size, validity, rowids FROM Embeddings_chunks WHERE chunk_id = ?";
  // Tables of other names or columns: not the layout the scan reads.
  if (sqlite3_prepare_v2(reader->db, kIds.data(), static_cast<int>(kIds.size()), &reader->chunkIds,
                         nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(reader->db, kRow.data(), static_cast<int>(kRow.size()), &reader->chunkRow,
                         nullptr) != SQLITE_OK)
    return std::unexpected(ScanError::layout);
  return reader;
}

void EmbeddingsStore::returnReader(std::shared_ptr<ScanReader> reader) {
  if (!reader) return;
  std::lock_guard guard(readersMutex_);
  idleReaders_.push_back(std::move(reader));
}

namespace {

enum class ChunkScan { done, layout, read };

// What one thread needs to measure chunks: the question, its length and where the chunks are.
struct ScanJob {
  std::span<const float> query;
  float queryLength = 0;
  const std::vector<sqlite3_int64>* chunks = nullptr;
  std::atomic<std::size_t>* next = nullptr;  // the next chunk to take
};

// Measures the chunks this thread takes into `best`, inside one read transaction of `db`.
ChunkScan scanChunks(sqlite3* db, sqlite3_stmt* chunkRow, const ScanJob& job, NearestK& best) {
  const std::size_t width = job.query.size();
  const std::size_t vectorBytes = width * sizeof(float);
  std::vector<float> slice(kSliceVectors * width);
  float dots[kSliceVectors];
  float squares[kSliceVectors];
  std::vector<unsigned char> validity;
  std::vector<std::int64_t> ids;
  sqlite3_blob* blob = nullptr;
  ChunkScan outcome = ChunkScan::done;
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return ChunkScan::read;
  for (std::size_t at = job.next->fetch_add(1); at < job.chunks->size();
       at = job.next->fetch_add(1)) {
    const sqlite3_int64 chunk = (*job.chunks)[at];
    sqlite3_reset(chunkRow);
    sqlite3_bind_int64(chunkRow, 1, chunk);
    const int step = sqlite3_step(chunkRow);
    if (step == SQLITE_DONE) continue;  // gone since the list was read
    if (step != SQLITE_ROW) {
      outcome = ChunkScan::read;
      break;
    }
    const sqlite3_int64 size = sqlite3_column_int64(chunkRow, 0);
    const auto* bits = static_cast<const unsigned char*>(sqlite3_column_blob(chunkRow, 1));
    const int bitBytes = sqlite3_column_bytes(chunkRow, 1);
    const auto* rowids = static_cast<const unsigned char*>(sqlite3_column_blob(chunkRow, 2));
    const int rowidBytes = sqlite3_column_bytes(chunkRow, 2);
    if (size <= 0 || size > (1 << 24) || bitBytes != (size + 7) / 8 || rowidBytes != size * 8 ||
        bits == nullptr || rowids == nullptr) {
      outcome = ChunkScan::layout;
      break;
    }
    const auto slots = static_cast<std::size_t>(size);
    validity.assign(bits, bits + bitBytes);
    ids.resize(slots);
    std::memcpy(ids.data(), rowids, slots * sizeof(std::int64_t));
    sqlite3_reset(chunkRow);

    const int opened = blob == nullptr ? sqlite3_blob_open(db, "main", "Embeddings_vector_chunks00",
                                                           "vectors", chunk, 0, &blob)
                                       : sqlite3_blob_reopen(blob, chunk);
    if (opened != SQLITE_OK) {
      outcome = ChunkScan::read;
      break;
    }
    if (static_cast<std::size_t>(sqlite3_blob_bytes(blob)) != slots * vectorBytes) {
      outcome = ChunkScan::layout;
      break;
    }
    const auto valid = [&](std::size_t slot) { return (validity[slot / 8] >> (slot % 8)) & 1; };
    std::size_t end = slots;  // past the last valid slot: a chunk fills from the front
    while (end > 0 && !valid(end - 1)) --end;
    for (std::size_t first = 0; first < end && outcome == ChunkScan::done; first += kSliceVectors) {
      const std::size_t count = std::min(kSliceVectors, end - first);
      bool any = false;
      for (std::size_t s = first; s < first + count && !any; ++s) any = valid(s);
      if (!any) continue;
      if (sqlite3_blob_read(blob, slice.data(), static_cast<int>(count * vectorBytes),
                            static_cast<int>(first * vectorBytes)) != SQLITE_OK) {
        outcome = ChunkScan::read;
        break;
      }
      dotsAndSquares(job.query.data(), slice.data(), count, width, dots, squares);
      for (std::size_t i = 0; i < count; ++i) {
        if (!valid(first + i)) continue;
        // vec0's cosine distance, in its order of operations. A vector without a direction
        // gets none (vec0 answers NULL, which reads as 0).
        float distance = 1.0f - dots[i] / (job.queryLength * std::sqrt(squares[i]));
        if (std::isnan(distance)) distance = 0.0f;
        if (!best.mayEnter(distance)) continue;
        best.offer({static_cast<std::uint64_t>(ids[first + i]), distance});
      }
    }
    if (outcome != ChunkScan::done) break;
  }
  sqlite3_blob_close(blob);
  sqlite3_reset(chunkRow);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return outcome;
}

}  // namespace

std::expected<std::vector<SemanticHit>, EmbeddingsStore::ScanError> EmbeddingsStore::scan(
    std::span<const float> vector, int k) {
  auto taken = takeReader();
  if (!taken) return std::unexpected(taken.error());
  auto lead = std::move(*taken);
  std::vector<sqlite3_int64> chunks;
  sqlite3_stmt* ids = lead->chunkIds;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(ids)) == SQLITE_ROW) chunks.push_back(sqlite3_column_int64(ids, 0));
  sqlite3_reset(ids);
  if (step != SQLITE_DONE) {
    returnReader(std::move(lead));
    return std::unexpected(ScanError::read);
  }

  float square = 0;
  for (float x : vector) square += x * x;
  std::atomic<std::size_t> next{0};
  const ScanJob job{vector, std::sqrt(square), &chunks, &next};
  const auto threads = std::min<std::size_t>(
      static_cast<std::size_t>(scanThreads_.load()),
      std::max<std::size_t>(1, (chunks.size() + kChunksPerThread - 1) / kChunksPerThread));
  // One per thread, the calling one first; each thread writes only its own.
  std::vector<std::shared_ptr<ScanReader>> readers{lead};
  std::vector<NearestK> nearest(threads, NearestK(static_cast<std::size_t>(k)));
  std::vector<ChunkScan> outcomes(threads, ChunkScan::done);
  std::vector<std::jthread> helpers;
  for (std::size_t t = 1; t < threads; ++t) {
    auto took = takeReader();
    if (!took) break;  // fewer threads
    auto reader = std::move(*took);
    try {
      helpers.emplace_back([&, t, db = reader->db, row = reader->chunkRow] {
        outcomes[t] = scanChunks(db, row, job, nearest[t]);
      });
    } catch (const std::system_error&) {
      // No thread to be had: the others take its chunks.
      returnReader(std::move(reader));
      break;
    }
    readers.push_back(std::move(reader));
  }
  outcomes[0] = scanChunks(lead->db, lead->chunkRow, job, nearest[0]);
  helpers.clear();  // joins
  for (auto& reader : readers) returnReader(std::move(reader));

  std::vector<SemanticHit> hits;
  for (std::size_t t = 0; t < threads; ++t) {
    if (outcomes[t] == ChunkScan::layout) return std::unexpected(ScanError::layout);
    if (outcomes[t] == ChunkScan::read) return std::unexpected(ScanError::read);
    hits.insert(hits.end(), nearest[t].hits().begin(), nearest[t].hits().end());
  }
  std::sort(hits.begin(), hits.end(), nearer);
  if (hits.size() > static_cast<std::size_t>(k)) hits.resize(static_cast<std::size_t>(k));
  return hits;
}

}  // namespace quillfern
