#include "inference/StoreHealthCheck.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/SourceTable.h"
#include "inference/EmbeddingsStore.h"
#include "inference/LLModelHandler.h"
#include "platform/PrivateDatabase.h"
#include "runtime/SealedText.h"
#include "storage/SqlStore.h"
#include "storage/StoreDamage.h"
#include "storage/StoreUtils.h"
#include "storage/UnlistedItems.h"

namespace quillfern {
namespace {

// Reads every row of a statement; false when a step fails.
bool eachRow(sqlite3* db, const char* sql, const std::function<bool(sqlite3_stmt*)>& onRow) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return false;
  }
  int rc;
  bool ok = true;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    if (!onRow(stmt)) {
      ok = false;
      break;
    }
  }
  sqlite3_finalize(stmt);
  return ok && rc == SQLITE_DONE;
}

std::vector<unsigned char> blobOf(sqlite3_stmt* stmt, int column) {
  const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, column));
  const int size = sqlite3_column_bytes(stmt, column);
  return data ? std::vector<unsigned char>(data, data + size) : std::vector<unsigned char>();
}

// vec0 (sqlite-vec 0.1.9) against itself: each identifier of Embeddings_rowids names a slot
// of its chunk that is in use and holds that identifier, no chunk has a slot in use that no
// identifier names, and every vector in use is whole and finite. A page can be damaged in a way
// SQLite cannot see (the bytes of a blob); these are the ways it shows.
bool vectorTableConsistent(sqlite3* db, std::size_t width) {
  struct Chunk {
    std::int64_t size = 0;
    std::vector<unsigned char> validity, rowids;
    std::int64_t named = 0;  // slots that an identifier names
  };
  std::map<std::int64_t, Chunk> chunks;
  const auto inUse = [](const Chunk& c, std::int64_t slot) {
    return (c.validity[static_cast<std::size_t>(slot / 8)] >> (slot % 8)) & 1;
  };
  const auto idAt = [](const Chunk& c, std::int64_t slot) {
    std::int64_t id = 0;
    std::memcpy(&id, c.rowids.data() + slot * 8, sizeof id);
    return id;
  };
  bool ok = eachRow(db, "SELECT chunk_id, size, validity, rowids FROM Embeddings_chunks",
                    [&](sqlite3_stmt* row) {
                      Chunk c;
                      c.size = sqlite3_column_int64(row, 1);
                      c.validity = blobOf(row, 2);
                      c.rowids = blobOf(row, 3);
                      if (c.size <= 0 || c.validity.size() != static_cast<std::size_t>((c.size + 7) / 8) ||
                          c.rowids.size() != static_cast<std::size_t>(c.size) * 8)
                        return false;
                      return chunks.emplace(sqlite3_column_int64(row, 0), std::move(c)).second;
                    });
  if (!ok) return false;
  ok = eachRow(db, "SELECT rowid, chunk_id, chunk_offset FROM Embeddings_rowids",
               [&](sqlite3_stmt* row) {
                 const auto found = chunks.find(sqlite3_column_int64(row, 1));
                 const std::int64_t slot = sqlite3_column_int64(row, 2);
                 if (found == chunks.end() || slot < 0 || slot >= found->second.size) return false;
                 if (!inUse(found->second, slot) ||
                     idAt(found->second, slot) != sqlite3_column_int64(row, 0))
                   return false;
                 ++found->second.named;
                 return true;
               });
  if (!ok) return false;
  for (const auto& [id, c] : chunks) {
    std::int64_t used = 0;
    for (std::int64_t slot = 0; slot < c.size; ++slot) used += inUse(c, slot);
    if (used != c.named) return false;
  }
  std::size_t seen = 0;
  ok = eachRow(db, "SELECT rowid, vectors FROM Embeddings_vector_chunks00", [&](sqlite3_stmt* row) {
    const auto found = chunks.find(sqlite3_column_int64(row, 0));
    if (found == chunks.end()) return false;
    const Chunk& c = found->second;
    const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(row, 1));
    const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(row, 1));
    if (bytes != static_cast<std::size_t>(c.size) * width * sizeof(float)) return false;
    ++seen;
    std::vector<float> vector(width);
    for (std::int64_t slot = 0; slot < c.size; ++slot) {
      if (!inUse(c, slot)) continue;
      std::memcpy(vector.data(), data + static_cast<std::size_t>(slot) * width * sizeof(float),
                  width * sizeof(float));
      if (!std::all_of(vector.begin(), vector.end(), [](float v) { return std::isfinite(v); }))
        return false;
    }
    return true;
  });
  if (!ok || seen != chunks.size()) return false;
  // The table itself answers, through vec0.
  return eachRow(db, "SELECT max(id) FROM Embeddings", [](sqlite3_stmt*) { return true; });
}

// The least cosine similarity of a stored vector and the one its piece's text gives again. Float
// rounding (the decode packed otherwise) moves it by far less; damage that makes a search
// answer with another piece, by far more.
constexpr double kLeastSimilarity = 0.99;

double cosineSimilarity(std::span<const float> a, std::span<const float> b) {
  double dot = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    dot += static_cast<double>(a[i]) * b[i];
    aa += static_cast<double>(a[i]) * a[i];
    bb += static_cast<double>(b[i]) * b[i];
  }
  return aa > 0 && bb > 0 ? dot / (std::sqrt(aa) * std::sqrt(bb)) : 0.0;
}

// The stored vectors of the identifiers a statement gives (rowid, chunk_id, chunk_offset of
// Embeddings_rowids), read straight from their chunks; appended to `out`.
bool readVectors(sqlite3* db, const std::string& sql, std::size_t width,
                 std::vector<std::pair<std::uint64_t, std::vector<float>>>& out) {
  sqlite3_blob* blob = nullptr;
  std::int64_t open = -1;  // the chunk `blob` reads
  const std::size_t bytes = width * sizeof(float);
  const bool listed = eachRow(db, sql.c_str(), [&](sqlite3_stmt* row) {
    const std::int64_t chunk = sqlite3_column_int64(row, 1);
    const std::int64_t slot = sqlite3_column_int64(row, 2);
    if (chunk != open) {
      const int rc = blob == nullptr ? sqlite3_blob_open(db, "main", "Embeddings_vector_chunks00",
                                                         "vectors", chunk, 0, &blob)
                                     : sqlite3_blob_reopen(blob, chunk);
      if (rc != SQLITE_OK) return false;
      open = chunk;
    }
    std::vector<float> vector(width);
    if (slot < 0 ||
        sqlite3_blob_read(blob, vector.data(), static_cast<int>(bytes),
                          static_cast<int>(static_cast<std::size_t>(slot) * bytes)) != SQLITE_OK)
      return false;
    out.emplace_back(static_cast<std::uint64_t>(sqlite3_column_int64(row, 0)), std::move(vector));
    return true;
  });
  sqlite3_blob_close(blob);
  return listed;
}

// The identifiers a statement's first column gives, sorted; absent when it fails.
std::optional<std::vector<std::uint64_t>> sortedIdentifiers(sqlite3* db, const char* sql) {
  std::vector<std::uint64_t> ids;
  if (!eachRow(db, sql, [&](sqlite3_stmt* row) {
        ids.push_back(static_cast<std::uint64_t>(sqlite3_column_int64(row, 0)));
        return true;
      }))
    return std::nullopt;
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool holds(const std::vector<std::uint64_t>& sorted, std::uint64_t id) {
  return std::binary_search(sorted.begin(), sorted.end(), id);
}

// Runs statements; SQLite's result code.
int execCode(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

std::string sqlName(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

bool damageCode(int rc) { return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB; }

// The scratch file of the full-text checks, beside the database, and the journal SQLite may
// leave of it.
void removeScratch(const std::filesystem::path& scratch) {
  std::error_code ec;
  std::filesystem::remove(scratch, ec);
  std::filesystem::remove(scratch.string() + "-journal", ec);
}

// FTS5's own check of one full-text table, run on a copy of its index and rows. The check is
// an INSERT: run on the database itself it would hold SQLite's write lock for as long as it
// reads (seconds on a large index), and every write of the application would wait behind it
// holding the store's lock. The copy is read in one read transaction (a consistent snapshot,
// which writers of the write-ahead log never wait for) into a scratch file attached to `db`,
// and checked there, where no one else writes. The copy is attached afresh before the check, so
// that FTS5 reads the copied index rather than what it kept of the empty table it made.
// True: intact; false: damaged (FTS5 or a read of the rows says so); absent: the check could
// not be made (a full disk, a stop), which says nothing about the table.
std::optional<bool> fullTextTableIntactOnCopy(sqlite3* db, std::string_view table,
                                              const std::filesystem::path& scratch) {
  std::string create;
  if (!eachRow(db, ("SELECT sql FROM main.sqlite_master WHERE type = 'table' AND name = '" +
                    std::string(table) + "'")
                       .c_str(),
               [&](sqlite3_stmt* row) {
                 const auto* text = sqlite3_column_text(row, 0);
                 if (text) create = reinterpret_cast<const char*>(text);
                 return true;
               }))
    return std::nullopt;
  const auto using_ = create.find(" USING ");
  if (using_ == std::string::npos) return std::nullopt;
  removeScratch(scratch);
  // Made private before SQLite writes into it.
  if (auto made = platform::openPrivateDatabase(scratch, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE))
    sqlite3_close_v2(*made);
  else
    return std::nullopt;
  const std::string attach = "ATTACH " + [&] {
    std::string literal = "'";
    for (const char c : scratch.string()) literal += c == '\'' ? std::string("''") : std::string(1, c);
    return literal + "'";
  }() + " AS quillfern_check";
  const std::string name = sqlName(table);
  const auto finish = [&](std::optional<bool> result) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "DETACH quillfern_check", nullptr, nullptr, nullptr);
    removeScratch(scratch);
    return result;
  };
  if (execCode(db, attach) != SQLITE_OK) return finish(std::nullopt);
  execCode(db, "PRAGMA quillfern_check.journal_mode = OFF; PRAGMA quillfern_check.synchronous = OFF");
  if (execCode(db, "CREATE VIRTUAL TABLE quillfern_check." + name + create.substr(using_)) !=
      SQLITE_OK)
    return finish(std::nullopt);
  std::vector<std::string> shadows;
  if (!eachRow(db, ("SELECT name FROM quillfern_check.sqlite_master WHERE type = 'table' AND "
                    "name LIKE '" + std::string(table) + "\\_%' ESCAPE '\\'")
                       .c_str(),
               [&](sqlite3_stmt* row) {
                 shadows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(row, 0)));
                 return true;
               }))
    return finish(std::nullopt);
  if (execCode(db, "BEGIN") != SQLITE_OK) return finish(std::nullopt);
  for (const auto& shadow : shadows) {
    const std::string to = "quillfern_check." + sqlName(shadow);
    if (execCode(db, "DELETE FROM " + to) != SQLITE_OK) return finish(std::nullopt);
    const int rc = execCode(db, "INSERT INTO " + to + " SELECT * FROM main." + sqlName(shadow));
    if (damageCode(rc)) return finish(false);
    if (rc != SQLITE_OK) return finish(std::nullopt);
  }
  if (execCode(db, "COMMIT") != SQLITE_OK) return finish(std::nullopt);
  if (execCode(db, "DETACH quillfern_check") != SQLITE_OK || execCode(db, attach) != SQLITE_OK)
    return finish(std::nullopt);
  const int rc = execCode(db, "INSERT INTO quillfern_check." + name + "(" + name +
                                  ") VALUES('integrity-check')");
  if (rc == SQLITE_OK) return finish(true);
  return finish(damageCode(rc) ? std::optional<bool>(false) : std::nullopt);
}

std::string namesListed(const std::set<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

}  // namespace

StoreHealthCheck::StoreHealthCheck(Options options) : options_(std::move(options)) {}

StoreHealthCheck::~StoreHealthCheck() {
  if (listener_ != 0) removeDamageListener(listener_);
  stop();
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void StoreHealthCheck::stop() {
  stopping_ = true;
  std::lock_guard lock(readingMutex_);
  if (reading_ != nullptr) sqlite3_interrupt(reading_);
}

StoreHealthCheck::Reader::Reader(StoreHealthCheck& check, const std::filesystem::path& file)
    : check_(check) {
  if (check.stopping_.load()) return;
  // Read-write only so that a scratch file can be attached for the full-text checks: nothing
  // here writes the database itself.
  auto opened = platform::openPrivateDatabase(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!opened) return;
  db_ = *opened;
  sqlite3_busy_timeout(db_, 1000);
  // A stop ends the statement under way within moments, whatever it is reading.
  sqlite3_progress_handler(
      db_, 1000,
      [](void* stopping) { return static_cast<std::atomic<bool>*>(stopping)->load() ? 1 : 0; },
      &check.stopping_);
  std::lock_guard lock(check.readingMutex_);
  check.reading_ = db_;
}

StoreHealthCheck::Reader::~Reader() {
  if (db_ == nullptr) return;
  {
    std::lock_guard lock(check_.readingMutex_);
    check_.reading_ = nullptr;
  }
  sqlite3_close_v2(db_);
}

void StoreHealthCheck::start() {
  if (thread_.joinable()) return;
  listener_ = addDamageListener([this](const std::filesystem::path& file) { noteDamage(file); });
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

int StoreHealthCheck::checksRun() const {
  std::lock_guard lock(mutex_);
  return checksRun_;
}

void StoreHealthCheck::noteDamage(const std::string& file) {
  // Only this check's stores: a conversation's own database is not its to repair.
  const auto ours = [&](const std::optional<std::filesystem::path>& path) {
    std::error_code ec;
    return path && std::filesystem::equivalent(*path, file, ec);
  };
  if (!ours(options_.store ? options_.store->databasePath() : std::nullopt) &&
      !ours(options_.vectors ? options_.vectors->databasePath() : std::nullopt))
    return;
  std::lock_guard lock(mutex_);
  reported_ = true;
  wake_.notify_all();
}

void StoreHealthCheck::run(std::stop_token stop) {
  // Waits on real time: the check is about the files, not about when things are due.
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, stop, options_.firstCheckAfter, [] { return false; });
  while (!stop.stop_requested()) {
    reported_ = false;
    lock.unlock();
    const auto outcome = checkNow();
    if (!outcome.complete && stopping_.load() && options_.cutShort)
      options_.cutShort("the store check was stopped before its end");
    lock.lock();
    ++checksRun_;
    // A damage report wakes the thread; the gap keeps a file that stays damaged (a failed
    // repair) from being checked without pause.
    wake_.wait_for(lock, stop, options_.reportGap, [] { return false; });
    wake_.wait(lock, stop, [this] { return reported_; });
  }
}

StoreHealthCheck::Outcome StoreHealthCheck::checkNow() {
  std::lock_guard checking(checking_);
  Outcome outcome;
  SqlStore* store = options_.store ? options_.store.get() : nullptr;
  EmbeddingsStore* vectors = options_.vectors ? options_.vectors.get() : nullptr;

  // The main database, on a connection of the check's own: the store's lock is never held
  // while the file is read whole, so that nothing the application reads or writes waits for
  // the check.
  bool unplaced = false;  // damaged outside every table
  std::optional<Reader> reader;
  if (store != nullptr && store->isOpen() && store->databasePath()) {
    const auto& file = *store->databasePath();
    reader.emplace(*this, file);
    if (!reader->db()) {
      outcome.complete = false;
      return outcome;
    }
    sqlite3* db = reader->db();
    auto damaged = damagedTables(db);
    if (damaged) {
      for (const auto& name : *damaged) outcome.damagedTables.insert(owningTable(name));
    } else {
      unplaced = true;
    }
    const std::filesystem::path scratch = file.string() + "-check";
    for (const auto table : fullTextTables()) {
      if (stopping_.load()) break;
      if (outcome.damagedTables.contains(std::string(table))) continue;
      const auto intact = fullTextTableIntactOnCopy(db, table, scratch);
      if (!intact) {
        // Not checked (a full disk, say): nothing is known of the table, and nothing is done.
        outcome.complete = false;
      } else if (!*intact) {
        outcome.damagedTables.insert(std::string(table));
      }
    }
    // A check cut short by the quit knows nothing: no repair is made of what it read.
    if (stopping_.load()) {
      outcome.damagedTables.clear();
      outcome.complete = false;
      return outcome;
    }
  }
  if (vectors != nullptr && vectors->isOpen()) {
    vectors->withConnection([&](sqlite3* db) {
      auto damaged = damagedTables(db);
      outcome.vectorsDamaged =
          !damaged || !damaged->empty() ||
          !vectorTableConsistent(db, static_cast<std::size_t>(vectors->embeddingDimensions()));
      return true;
    });
    if (!outcome.vectorsDamaged && !vectorsMatchTheirTexts()) outcome.vectorsDamaged = true;
  }

  std::set<std::string> kept;
  std::set<std::string> drop = tablesToRebuild(outcome.damagedTables, &kept);
  // The keyword tables go together, with their lookup tables.
  const bool keywords = drop.contains("KeywordVocabulary");
  if (!kept.empty() && options_.unrepaired)
    options_.unrepaired("damaged, left as it is: " + namesListed(kept));
  // Without their pieces the vectors would answer for nothing.
  const bool vectorsToo = outcome.vectorsDamaged || drop.contains("Indexing");

  if (drop.empty() && !vectorsToo) {
    // Damage in no table (the free list, pages nobody owns): a vacuum writes the file anew.
    if (unplaced && store != nullptr) {
      store->withConnection([](sqlite3* db) {
        return sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr) == SQLITE_OK;
      });
    }
    matchVectorsToPieces(outcome, reader ? reader->db() : nullptr);
    return outcome;
  }

  if (!drop.empty() && store != nullptr) {
    store->withConnection([&](sqlite3* db) {
      outcome.repaired = dropDamagedTables(db, {drop.begin(), drop.end()}) && outcome.repaired;
      return true;
    });
    store->createTables();
    if (keywords) outcome.repaired = store->rebuildKeywordLookup() && outcome.repaired;
    // A crawl-state table made again knows its items only from their pieces: those its
    // service no longer holds go after the next complete listing of their account.
    for (const auto table : StoreUtils::allTables) {
      if (!drop.contains(std::string(table)) || drop.contains("Indexing")) continue;
      for (std::int32_t n = 1; n <= 11; ++n) {
        const auto source = sourceTableFromCode(n);
        if (source && tableName(*source) == table)
          outcome.repaired = unlisted::noteRebuiltTable(*store, n) && outcome.repaired;
      }
    }
  }
  if (vectorsToo && vectors != nullptr)
    outcome.repaired = vectors->recreateDamagedTable() && outcome.repaired;
  // Everything crawled is fetched and indexed again; a table that lost its rows gets them back
  // from its service.
  if (store != nullptr)
    for (const auto table : StoreUtils::allTables) store->flagRecrawl(table, "");

  outcome.rebuilt = true;
  std::set<std::string> rebuiltNames = drop;
  if (vectorsToo && vectors != nullptr) rebuiltNames.insert("the vector table");
  outcome.line = std::string(kRebuiltText) + " (rebuilt: " + namesListed(rebuiltNames) +
                 (outcome.repaired ? "" : "; some could not be taken out") + ")";
  if (options_.rebuilt) options_.rebuilt(outcome.line);
  return outcome;
}

bool StoreHealthCheck::vectorsMatchTheirTexts() {
  SqlStore* store = options_.store ? options_.store.get() : nullptr;
  EmbeddingsStore* vectors = options_.vectors ? options_.vectors.get() : nullptr;
  if (!options_.embedPieces || store == nullptr || !store->isOpen() || vectors == nullptr ||
      !vectors->isOpen() || options_.mostCompared == 0)
    return true;
  const auto width = static_cast<std::size_t>(vectors->embeddingDimensions());
  // Pieces handed out after the start may have their vectors ahead of their rows.
  const auto settled = static_cast<std::int64_t>(std::min<std::uint64_t>(
      options_.settledPieces,
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));

  std::vector<std::pair<std::uint64_t, std::vector<float>>> sample;
  vectors->withConnection([&](sqlite3* db) {
    std::int64_t pageSize = 4096;
    eachRow(db, "PRAGMA page_size", [&](sqlite3_stmt* row) {
      pageSize = sqlite3_column_int64(row, 0);
      return true;
    });
    // A chunk's row keeps the first bytes of its vectors on its own page, the rest on overflow
    // pages. SQLite's check reads that page's cells, not the bytes of a vector, so a damaged
    // one shows only here: every vector with bytes on it is compared.
    const auto bytes = static_cast<std::int64_t>(width * sizeof(float));
    const std::int64_t onRowPage = (pageSize + bytes - 1) / bytes;
    const std::string within = " AND rowid <= " + std::to_string(settled);
    // Past the cap, another share of them at each check.
    readVectors(db,
                "SELECT rowid, chunk_id, chunk_offset FROM (SELECT rowid, chunk_id, chunk_offset "
                "FROM Embeddings_rowids WHERE chunk_offset < " +
                    std::to_string(onRowPage) + within + " ORDER BY random() LIMIT " +
                    std::to_string(options_.mostCompared) + ") ORDER BY chunk_id, chunk_offset",
                width, sample);
    const std::size_t more =
        std::min(options_.vectorSample,
                 options_.mostCompared - std::min(options_.mostCompared, sample.size()));
    if (more > 0)
      readVectors(db,
                  "SELECT rowid, chunk_id, chunk_offset FROM (SELECT rowid, chunk_id, chunk_offset "
                  "FROM Embeddings_rowids WHERE chunk_offset >= " +
                      std::to_string(onRowPage) + within + " ORDER BY random() LIMIT " +
                      std::to_string(more) + ") ORDER BY chunk_id, chunk_offset",
                  width, sample);
    return true;
  });
  if (sample.empty()) return true;

  // Their pieces' texts; a vector whose piece is gone is matched to nothing here.
  std::vector<std::string> texts;
  std::vector<std::size_t> of;  // the vector of each text
  for (std::size_t i = 0; i < sample.size(); ++i) {
    std::string sealed;
    store->queryRows("SELECT content FROM Indexing WHERE id = ?",
                     {static_cast<std::int64_t>(sample[i].first)}, [&](const Statement& row) {
                       sealed = row.text(0);
                       return false;
                     });
    auto text = sealed.empty() ? std::string() : openText(sealed, options_.contentKey);
    if (text.empty()) continue;
    texts.push_back(std::move(text));
    of.push_back(i);
  }
  if (texts.empty()) return true;
  // No store's lock is held meanwhile: the model takes its time.
  const auto made = options_.embedPieces(texts);
  if (!made) return true;
  for (std::size_t k = 0; k < of.size() && k < made->size(); ++k) {
    const auto& again = (*made)[k];
    if (again.size() != width) continue;
    if (cosineSimilarity(sample[of[k]].second, again) < kLeastSimilarity) return false;
  }
  return true;
}

void StoreHealthCheck::matchVectorsToPieces(Outcome& outcome, sqlite3* reader) {
  SqlStore* store = options_.store ? options_.store.get() : nullptr;
  EmbeddingsStore* vectors = options_.vectors ? options_.vectors.get() : nullptr;
  if (store == nullptr || !store->isOpen() || vectors == nullptr || !vectors->isOpen()) return;
  if (reader == nullptr || stopping_.load()) return;
  const std::uint64_t settled = options_.settledPieces;

  std::optional<std::vector<std::uint64_t>> stored, pieces;
  vectors->withConnection([&](sqlite3* db) {
    stored = sortedIdentifiers(db, "SELECT rowid FROM Embeddings_rowids");
    return true;
  });
  // The pieces of online items that were indexed with vectors: local files and the items
  // remembered as indexed without the model have none.
  struct Item {
    std::string account;
    std::int32_t table = 0;
    std::string id;
    auto operator<=>(const Item&) const = default;
  };
  std::set<Item> vectorless;
  bool listed = false;
  // On the check's own connection, in one read transaction: the pieces and the items are one
  // snapshot, and the store's lock is not held while Indexing is read whole.
  [&](sqlite3* db) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    pieces = sortedIdentifiers(db, "SELECT id FROM Indexing");
    if (!stored) return;
    const std::string sql =
        std::string("SELECT i.id, i.account, i.table_id, i.metadata_id FROM Indexing i WHERE "
                    "i.table_id <> ") +
        std::to_string(code(SourceTable::LocalFile)) + " AND NOT EXISTS (SELECT 1 FROM " +
        LLModelHandler::kKeywordOnlyTable +
        " k WHERE k.account = i.account AND k.table_id = i.table_id AND k.id = i.metadata_id)";
    listed = eachRow(db, sql.c_str(), [&](sqlite3_stmt* row) {
      const auto id = static_cast<std::uint64_t>(sqlite3_column_int64(row, 0));
      const auto table = static_cast<std::int32_t>(sqlite3_column_int(row, 2));
      if (id > settled || holds(*stored, id) || !sourceTableFromCode(table)) return true;
      const auto text = [&](int column) {
        const auto* chars = sqlite3_column_text(row, column);
        return chars ? std::string(reinterpret_cast<const char*>(chars)) : std::string();
      };
      vectorless.insert(Item{text(1), table, text(3)});
      return true;
    });
  }(reader);
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  if (!stored || !pieces || stopping_.load()) return;

  std::vector<std::uint64_t> stray;
  for (const auto id : *stored)
    if (id <= settled && !holds(*pieces, id)) stray.push_back(id);
  if (!stray.empty() && vectors->remove(stray)) {
    outcome.strayVectors = stray.size();
    if (options_.tidied)
      options_.tidied("removed " + std::to_string(stray.size()) +
                      " vectors of pieces that are gone");
  }

  if (!listed || vectorless.empty()) return;
  // The items go through a table of this connection alone, as the keyword-only memory does.
  bool marked = false;
  store->execute("CREATE TEMP TABLE IF NOT EXISTS VectorlessItems(account, table_id, id)");
  store->execute("DELETE FROM temp.VectorlessItems");
  bool written = true;
  for (const auto& item : vectorless)
    written = store->execute("INSERT INTO temp.VectorlessItems VALUES (?, ?, ?)",
                             {item.account, item.table, item.id}) &&
              written;
  int before = 0, after = 0;
  store->withConnection([&](sqlite3* db) {
    before = sqlite3_total_changes(db);
    return true;
  });
  if (written) marked = LLModelHandler::flagItemsForReindex(*store, "temp.VectorlessItems");
  store->withConnection([&](sqlite3* db) {
    after = sqlite3_total_changes(db);
    return true;
  });
  store->execute("DELETE FROM temp.VectorlessItems");
  // Items marked before (a re-index on its way) are not news.
  if (after == before) return;
  outcome.itemsWithoutVectors = vectorless.size();
  outcome.rebuilt = true;
  outcome.repaired = marked;
  outcome.line = std::string(kRebuiltText) + " (marked for a new index: " +
                 std::to_string(vectorless.size()) + " items whose vectors were missing" +
                 (marked ? "" : "; some could not be marked") + ")";
  if (options_.rebuilt) options_.rebuilt(outcome.line);
}

}  // namespace quillfern
