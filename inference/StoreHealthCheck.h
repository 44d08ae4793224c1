// The background check of the stores: the main database and the vector table are read whole
// once soon after start, and again whenever a statement meets a damaged page, so that damage is
// noticed and repaired rather than read silently.
//
// The main database gets SQLite's quick check (then of each table alone, to tell which) and
// FTS5's own integrity check of its full-text keyword tables, which finds an index that no
// longer matches its rows while every page still reads. The vector file gets the quick check
// and a check of the vec0 table against itself: every identifier's slot in its chunk, every
// chunk's slots and vectors whole, every vector finite. A vector can also be damaged into other
// finite numbers, which answer searches with the wrong pieces: a sample of the vectors is
// compared with what the embedding model gives their pieces' texts again, the vectors a chunk's
// first page holds (the page of the chunk's row, where a damaged page shows no other way) and
// some more at random.
//
// The vector table is also matched against the Indexing table: vectors of pieces that are gone
// are removed (a quit between the two files' writes leaves them; only the log says so), and an
// online item indexed with vectors whose pieces lack one is marked for a new fetch and index.
//
// What is damaged is made again, empty, and every crawled item is marked for a new fetch, so
// that the next crawls index it again: the keyword tables with their lookup tables, the Indexing
// table, a crawl-state table (its items come back from their services), the vector table. The
// conversation history is never dropped (it exists nowhere else); damage there is only logged.
// New pieces keep the indexing handler's running identifier, which only ever grows, so none
// takes the identifier of a piece handed out before the rebuild.
//
// One thread of its own, started once; checks never overlap.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/ContentKey.h"

namespace quillfern {

class EmbeddingsStore;
class SqlStore;

class StoreHealthCheck {
 public:
  // What the user is told, once per repair.
  static constexpr std::string_view kRebuiltText =
      "Part of the search index was damaged and has been rebuilt; your items are being indexed "
      "again";

  struct Options {
    std::shared_ptr<SqlStore> store;           // the main database
    std::shared_ptr<EmbeddingsStore> vectors;  // null: no vector table
    // Once per repair, with the one line saying what was rebuilt: the caller alerts and logs.
    std::function<void(const std::string& line)> rebuilt;
    // Damage that is left as it is (the conversation history), for the log.
    std::function<void(const std::string& line)> unrepaired;
    // Vectors of pieces that are gone, removed: for the log.
    std::function<void(const std::string& line)> tidied;
    // A check of the thread that a stop cut short (a quit during it): for the log.
    std::function<void(const std::string& line)> cutShort;
    // Pieces up to this identifier are settled (written whole, or given up); later ones may be
    // on their way, their vectors written ahead of their rows. The running identifier at start.
    std::uint64_t settledPieces = std::numeric_limits<std::uint64_t>::max();
    // The vectors the embedding model gives pieces' texts, as indexing made them, in order
    // (empty where one gives none); absent: no model, and the vectors are compared with nothing.
    std::function<std::optional<std::vector<std::vector<float>>>(std::span<const std::string>)>
        embedPieces;
    ContentKey contentKey;          // what the pieces' texts are sealed with
    std::size_t vectorSample = 32;  // vectors compared at random, beside the chunks' first ones
    // Vectors compared in one check at most: each costs the model a piece's embedding.
    std::size_t mostCompared = 512;
    std::chrono::milliseconds firstCheckAfter{10'000};  // after start, so the window comes first
    std::chrono::milliseconds reportGap{30'000};         // between checks that damage reports ask for
  };

  // What one check found and did.
  struct Outcome {
    std::set<std::string> damagedTables;  // of the main database, by schema name
    bool vectorsDamaged = false;
    bool rebuilt = false;   // something was made again and the items marked
    bool repaired = true;   // false when a damaged table could not be taken out
    std::string line;       // what `rebuilt` was told; empty when nothing was rebuilt
    std::size_t strayVectors = 0;         // vectors of pieces that are gone, removed
    std::size_t itemsWithoutVectors = 0;  // online items marked for a new index
    // False when part of the check could not be made (a stop, a full disk): what it did not
    // read is not known to be sound, and nothing was done about it.
    bool complete = true;
  };

  explicit StoreHealthCheck(Options options);
  // Stops the thread: a check under way ends at its next statement step, within moments.
  ~StoreHealthCheck();
  StoreHealthCheck(const StoreHealthCheck&) = delete;
  StoreHealthCheck& operator=(const StoreHealthCheck&) = delete;

  // The thread: the first check after `firstCheckAfter`, then one per damage report of either
  // store's file (at most one per `reportGap`).
  void start();
  // One check and repair on the calling thread.
  Outcome checkNow();
  // Checks run by the thread so far.
  int checksRun() const;

  // Ends the check under way at its next step and every later one; for good.
  void stop();

 private:
  // The check's own connection to the main database, for as long as one check reads it;
  // registered so that a stop can interrupt it.
  class Reader {
   public:
    Reader(StoreHealthCheck& check, const std::filesystem::path& file);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    sqlite3* db() const { return db_; }

   private:
    StoreHealthCheck& check_;
    sqlite3* db_ = nullptr;
  };

  void run(std::stop_token stop);
  void noteDamage(const std::string& file);
  // The vector table against Indexing (read on `reader`), once both read whole; fills the two
  // counts.
  void matchVectorsToPieces(Outcome& outcome, sqlite3* reader);
  // A sample of the vectors against what the model gives their pieces' texts; false when one
  // differs. True without a model, or when nothing could be compared.
  bool vectorsMatchTheirTexts();

  Options options_;
  std::uint64_t listener_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  bool reported_ = false;  // under mutex_
  int checksRun_ = 0;      // under mutex_
  std::mutex checking_;    // one check at a time
  std::atomic<bool> stopping_{false};
  std::mutex readingMutex_;
  sqlite3* reading_ = nullptr;  // under readingMutex_: the Reader of the check under way
  std::jthread thread_;
};

}  // namespace quillfern
