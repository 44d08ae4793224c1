/*
 * Makes a synthetic keyword database from one seeded generator, so a given shape yields the same
 * words on each run. prepare draws the vocabulary first and, if no finished file exists, passes
 * the same generator to fill, which picks the words of documents, pieces and creators through
 * skewed. A word's place in the vocabulary thus sets how often it is drawn, and commonWords and
 * queryWords choose by that place without reading the database. The fts5 functions turn such words
 * into a MATCH query and collect its ids.
 */
#include "bench/KeywordCorpus.h"

#include <sqlite3.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <random>
#include <stdexcept>

#include "storage/SqlStore.h"

namespace quillfern::bench {
namespace {

const char* const kSyllables[] = {"ka",  "lo",  "mi",  "ren", "sto", "va",  "qua", "ter", "bil",
                                  "don", "fer", "gra", "hul", "jo",  "nex", "pra", "tri", "zu",
                                  "an",  "el",  "is",  "or",  "un",  "bra", "cle", "dri"};
const char* const kAccented[] = {"\u00e9", "\u00fc", "\u00f8", "\u00e7", "\u00e1"};

// Entries can repeat: about a quarter have a single syllable, and there are only 26 of those, so
// size counts positions, not distinct words.
std::vector<std::string> makeVocabulary(int size, std::mt19937_64& rng) {
  std::vector<std::string> words;
  words.reserve(size);
  std::uniform_int_distribution<int> syllables(1, 4);
  std::uniform_int_distribution<size_t> pick(0, std::size(kSyllables) - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  for (int i = 0; i < size; ++i) {
    std::string w;
    const int n = syllables(rng);
    for (int j = 0; j < n; ++j) w += kSyllables[pick(rng)];
    if (i % 7 == 0) w += std::to_string(i % 1000);  // some words carry digits
    // pick covers the 26 syllables; the remainder brings it into the five accents. The accent goes
    // last, clear of the byte queryWords replaces.
    if (percent(rng) < 4) w += kAccented[pick(rng) % std::size(kAccented)];
    words.push_back(std::move(w));
  }
  return words;
}

void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string message = err != nullptr ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error(message);
  }
}

// A word index skewed toward the front, as word frequencies are.
size_t skewed(std::mt19937_64& rng, size_t size) {
  std::uniform_real_distribution<double> u(0, 1);
  const double x = u(rng);
  // Cubing pulls the draws to the front: with 30,000 words x = 0.5 gives index 3,750, so half the
  // draws land in the first eighth. The min keeps the index in range should rounding reach size,
  // which must be at least 1.
  return std::min(size - 1, static_cast<size_t>(static_cast<double>(size) * x * x * x));
}

void fill(const std::filesystem::path& file, const KeywordCorpusShape& shape,
          const std::vector<std::string>& vocabulary, std::mt19937_64& rng) {
  // The store creates the schema; the rows go in through a connection of our own in one
  // transaction, since the store's one-row writes would take hours at this size.
  {
    auto store = SqlStore::open(file);
    if (!store) throw std::runtime_error("cannot create " + file.string());
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open failed");
  exec(db, "BEGIN");
  sqlite3_stmt* doc = nullptr;
  sqlite3_stmt* piece = nullptr;
  sqlite3_stmt* meta = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO DocumentKeywords(id, account, source, table_id, keywords) "
                     "VALUES (?, ?, 1, 2, ?)",
                     -1, &doc, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO ChunkKeywords(id, metadata_id, account, table_id, keywords) "
                     "VALUES (?, ?, ?, 2, ?)",
                     -1, &piece, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO DocumentMetadata(id, account, documentType, creator, timestamp) "
                     "VALUES (?, ?, ?, ?, ?)",
                     -1, &meta, nullptr);
  std::uniform_int_distribution<int> spread(-5, 5);
  std::uniform_int_distribution<int> type(1, 4);
  int64_t pieceId = 0;
  const std::string accounts[] = {"6F1A2B3C-0000-4000-8000-000000000001",
                                  "6F1A2B3C-0000-4000-8000-000000000002"};
  for (int d = 0; d < shape.documents; ++d) {
    const std::string id = "doc-" + std::to_string(d);
    const std::string& account = accounts[d % 2];
    std::string keywords;
    // An average of 25 gives 20 to 30 words. One below 5 can bring n to zero or less, which leaves
    // the keywords empty.
    const int n = shape.keywordsPerDocument + spread(rng);
    for (int k = 0; k < n; ++k) {
      if (k != 0) keywords += ' ';
      keywords += vocabulary[skewed(rng, vocabulary.size())];
    }
    // SQLITE_TRANSIENT makes SQLite copy the text, as these strings end before the statement and
    // its bindings do.
    sqlite3_bind_text(doc, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(doc, 2, account.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(doc, 3, keywords.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(doc);
    sqlite3_reset(doc);
    for (int p = 0; p < shape.piecesPerDocument; ++p) {
      std::string pk;
      for (int k = 0; k < shape.keywordsPerPiece; ++k) {
        if (k != 0) pk += ' ';
        pk += vocabulary[skewed(rng, vocabulary.size())];
      }
      // The id counts on across documents: with four pieces each, document 1 has 5 to 8.
      sqlite3_bind_int64(piece, 1, ++pieceId);
      sqlite3_bind_text(piece, 2, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(piece, 3, account.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(piece, 4, pk.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(piece);
      sqlite3_reset(piece);
    }
    // Drawing from the first 500 words makes creators recur; the vocabulary must hold at least
    // that many.
    const std::string creator = vocabulary[skewed(rng, 500)] + " " + vocabulary[skewed(rng, 500)];
    sqlite3_bind_text(meta, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(meta, 2, account.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(meta, 3, type(rng));
    sqlite3_bind_text(meta, 4, creator.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(meta, 5, 1'600'000'000 + d * 600);
    sqlite3_step(meta);
    sqlite3_reset(meta);
  }
  // sqlite3_close refuses while a statement is open, so all three are finalized first.
  sqlite3_finalize(doc);
  sqlite3_finalize(piece);
  sqlite3_finalize(meta);
  exec(db, "COMMIT");
  // The rows went in behind the store's back: the schema version of an earlier build makes
  // the next open build the lookup tables from them.
  exec(db, "PRAGMA user_version = 0");
  sqlite3_close(db);
}

}  // namespace

// An empty variable counts as unset. QUILLFERN_BENCH_DIR is used as it is, the others get a
// subfolder; without HOME the result is /tmp/.cache/quillfern-bench.
std::filesystem::path KeywordCorpus::defaultFolder() {
  if (const char* dir = std::getenv("QUILLFERN_BENCH_DIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache != '\0') {
    return std::filesystem::path(cache) / "quillfern-bench";
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/tmp") / ".cache" / "quillfern-bench";
}

KeywordCorpus KeywordCorpus::prepare(const std::filesystem::path& folder,
                                     const KeywordCorpusShape& shape) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  KeywordCorpus corpus;
  std::mt19937_64 rng(shape.seed);
  // Drawn even when the file exists, since the words are not read back from it. These draws must
  // stay the same and come before fill's, or the vocabulary no longer matches a kept file.
  corpus.vocabulary_ = makeVocabulary(shape.vocabulary, rng);
  corpus.file_ = folder / ("keywords-v1-" + std::to_string(shape.documents) + "-" +
                           std::to_string(shape.keywordsPerDocument) + "-" +
                           std::to_string(shape.seed) + ".db");
  if (!std::filesystem::exists(corpus.file_, ec)) {
    // Only a complete file gets the final name, so an interrupted run is not mistaken for a
    // finished corpus.
    const auto partial = corpus.file_.string() + ".partial";
    std::filesystem::remove(partial, ec);
    fill(partial, shape, corpus.vocabulary_, rng);
    // This open builds the lookup tables, as fill left user_version at 0. The temporary result
    // ends with the statement, before the rename.
    if (!SqlStore::open(partial)) throw std::runtime_error("cannot open " + partial);
    std::filesystem::rename(partial, corpus.file_, ec);
    if (ec) {
      std::fprintf(stderr, "cannot keep the corpus at %s: %s\n", corpus.file_.c_str(),
                   ec.message().c_str());
      std::exit(1);
    }
  }
  return corpus;
}

std::vector<std::string> KeywordCorpus::commonWords(size_t count) const {
  std::vector<std::string> words;
  // A count of 3 takes entries 10, 20 and 30; past the end the last entry repeats.
  for (size_t i = 1; i <= count; ++i)
    words.push_back(vocabulary_[std::min(i * 10, vocabulary_.size() - 1)]);
  return words;
}

std::vector<std::string> KeywordCorpus::queryWords(size_t count, bool misspell) const {
  std::vector<std::string> words;
  // Ranks around 2 % to 10 % of the vocabulary: words that occur, but not in every text.
  const size_t step = vocabulary_.size() / 97;
  for (size_t i = 0; words.size() < count; ++i) {
    // With 30,000 words this takes entries 600, 909, 1218 and so on. Under 97 words the step is 0
    // and the same entry returns each time.
    std::string w = vocabulary_[(vocabulary_.size() / 50 + i * step) % vocabulary_.size()];
    // Sizes count bytes: above 5, the middle byte lies before a two-byte accent at the end, so the
    // UTF-8 stays whole.
    if (misspell && words.size() >= 2 && words.size() % 3 == 2 && w.size() > 5) {
      w[w.size() / 2] = 'x';
    }
    words.push_back(std::move(w));
  }
  return words;
}

// Quoting makes each word an FTS5 string, never an operator. Words must hold no double quote,
// since none is escaped; an empty list gives an empty query.
std::string fts5AnyWordQuery(const std::vector<std::string>& words) {
  std::string q;
  for (const auto& w : words) {
    if (!q.empty()) q += " OR ";
    q += "\"" + w + "\"";
  }
  return q;
}

std::vector<std::string> fts5MatchDocumentIds(SqlStore& store, const std::string& query) {
  std::vector<std::string> ids;
  store.queryRows("SELECT id, account, keywords FROM DocumentKeywords WHERE keywords MATCH ?",
                  {query}, [&](const Statement& row) {
                    ids.push_back(row.text(0));
                    return true;
                  });
  return ids;
}

}  // namespace quillfern::bench
