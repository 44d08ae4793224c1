// The keyword index at a real user's scale, over generated corpora of 10,000, 100,000 and
// 1,000,000 documents (four pieces each), each figure beside a plain FTS5 query or insert on
// the same file in the same run:
// - document search (matchDocumentKeywords) for 3 words, all correct, one misspelt, and
//   three common ones: median and 95th percentile of single searches;
// - piece search (matchChunkKeywordsInBatches) for 1 and 3 words over the documents found,
//   beside an FTS5 MATCH of the same words over an FTS5 table of the same pieces;
// - indexing of 2 KB and 50 KB documents of real text (sentences of the installed
//   documentation; KeywordIndexer::indexDocument, one transaction each) into stores that already hold 0, 10,000 and 100,000 documents, taking turns with
//   FTS5 inserts of the same texts into a table of as many 2 KB documents, and from an empty
//   store also with each side in a process of its own started afresh;
// - peak resident memory of a process that opens a corpus and searches it.
// QUILLFERN_BENCH_SIZES (comma-separated document counts) narrows the corpora;
// QUILLFERN_BENCH_INDEXING_ONLY=1 runs the indexing figures alone.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchDocuments.h"
#include "bench/DocumentationCorpus.h"
#include "bench/FreshProcess.h"
#include "bench/KeywordCorpus.h"
#include "bench/MedianReporter.h"
#include "bench/SettledCopy.h"
#include "platform/MachineHardware.h"
#include "storage/KeywordIndexer.h"
#include "storage/SqlStore.h"

namespace quillfern::bench {
namespace {

using Words = std::vector<std::string>;

std::vector<long> corpusSizes() {
  std::vector<long> sizes;
  const char* env = std::getenv("QUILLFERN_BENCH_SIZES");
  std::stringstream in(env != nullptr && *env != '\0' ? env : "10000,100000,1000000");
  for (std::string part; std::getline(in, part, ',');) sizes.push_back(std::stol(part));
  return sizes;
}

KeywordCorpusShape shapeOf(long documents) {
  KeywordCorpusShape shape;
  shape.documents = static_cast<int>(documents);
  return shape;
}

struct Corpus {
  KeywordCorpus corpus;
  std::shared_ptr<SqlStore> store;
};

std::shared_ptr<SqlStore> openStore(const std::filesystem::path& file) {
  auto store = SqlStore::open(file);
  if (!store) {
    std::fprintf(stderr, "cannot open %s\n", file.c_str());
    std::exit(1);
  }
  return *store;
}

Corpus& corpusOf(long documents) {
  static std::map<long, std::unique_ptr<Corpus>> corpora;
  auto& slot = corpora[documents];
  if (!slot) {
    auto corpus = KeywordCorpus::prepare(KeywordCorpus::defaultFolder(), shapeOf(documents));
    auto store = openStore(corpus.file());
    slot = std::make_unique<Corpus>(Corpus{std::move(corpus), std::move(store)});
  }
  return *slot;
}

enum QueryKind { kAllCorrect = 0, kOneMisspelt = 1, kCommon = 2 };
const char* const kKindNames[] = {"3 correct", "1 misspelt", "3 common"};

Words queryOf(const KeywordCorpus& corpus, long kind) {
  switch (kind) {
    case kAllCorrect:
      return corpus.queryWords(3, false);
    case kOneMisspelt:
      return corpus.queryWords(3, true);
    default:
      return corpus.commonWords(3);
  }
}

void BM_DocumentSearch(benchmark::State& state) {
  auto& c = corpusOf(state.range(0));
  const auto words = queryOf(c.corpus, state.range(1));
  std::size_t hits = 0;
  for (auto _ : state) {
    auto results = c.store->matchDocumentKeywords(words);
    hits = results.size();
    benchmark::DoNotOptimize(results);
  }
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_Fts5DocumentMatch(benchmark::State& state) {
  auto& c = corpusOf(state.range(0));
  const auto query = fts5AnyWordQuery(queryOf(c.corpus, state.range(1)));
  std::size_t hits = 0;
  for (auto _ : state) {
    auto ids = fts5MatchDocumentIds(*c.store, query);
    hits = ids.size();
    benchmark::DoNotOptimize(ids);
  }
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_PieceSearch(benchmark::State& state) {
  auto& c = corpusOf(state.range(0));
  const auto words = c.corpus.queryWords(static_cast<std::size_t>(state.range(1)), true);
  Words ids, accounts;
  for (const auto& r : c.store->matchDocumentKeywords(words)) {
    ids.push_back(r.id);
    accounts.push_back(r.account);
  }
  std::size_t hits = 0;
  for (auto _ : state) {
    DocumentSet seen;
    DocumentHits pieces;
    c.store->matchChunkKeywordsInBatches(accounts, ids, words, 100, seen, pieces);
    hits = pieces.size();
    benchmark::DoNotOptimize(pieces);
  }
  state.counters["documents"] = static_cast<double>(ids.size());
  state.counters["withPieces"] = static_cast<double>(hits);
}

// The piece table is plain, so its baseline is an FTS5 table of the same rows, made once in
// the corpus file (untimed, with the corpora).
void preparePieceBaseline(const std::filesystem::path& file) {
  auto store = openStore(file);
  store->createTable(
      "CREATE VIRTUAL TABLE IF NOT EXISTS BaselinePieces USING fts5(id, metadata_id, account, "
      "keywords)");
  bool empty = true;
  store->queryRows("SELECT 1 FROM BaselinePieces LIMIT 1", {}, [&](const Statement&) {
    empty = false;
    return false;
  });
  if (empty &&
      !store->execute("INSERT INTO BaselinePieces(rowid, id, metadata_id, account, keywords) "
                      "SELECT rowid, id, metadata_id, account, keywords FROM ChunkKeywords")) {
    std::fprintf(stderr, "cannot make the piece baseline in %s\n", file.c_str());
    std::exit(1);
  }
}

void BM_Fts5PieceMatch(benchmark::State& state) {
  auto& c = corpusOf(state.range(0));
  const auto query =
      fts5AnyWordQuery(c.corpus.queryWords(static_cast<std::size_t>(state.range(1)), true));
  std::size_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    c.store->queryRows(
        "SELECT id, metadata_id, account, keywords FROM BaselinePieces "
        "WHERE keywords MATCH ?",
        {query}, [&](const Statement&) {
          ++hits;
          return true;
        });
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
}

// ---- Indexing into stores of 0, 10k and 100k documents: a copy of the corpus file each.

// Real text: sentences of the installed documentation, gathered once.
const DocumentationCorpus& sentences() {
  static const auto corpus = [] {
    auto c = DocumentationCorpus::gather();
    if (c.sentences().empty()) {
      std::fprintf(stderr, "no sentences found under /usr/share/doc\n");
      std::exit(1);
    }
    return c;
  }();
  return corpus;
}

// The FTS5 table an insert is measured against holds as many documents as the store beside
// it, real texts like those inserted: an insert into a full FTS5 index costs more than one into an
// empty table. Made once in the corpus folder and copied for each run, like the store; a file
// of its own, so that neither shares the other's page cache.
std::filesystem::path insertBaselineFile(long documents) {
  return KeywordCorpus::defaultFolder() /
         ("fts5-insert-baseline-text-" + std::to_string(documents) + ".db");
}

void prepareInsertBaseline(long documents) {
  const auto file = insertBaselineFile(documents);
  if (std::filesystem::exists(file)) return;
  const std::filesystem::path partial = file.string() + ".partial";
  for (const char* suffix : {"", "-wal", "-shm"})
    std::filesystem::remove(partial.string() + suffix);
  {
    auto store = openStore(partial);
    store->createTable("CREATE VIRTUAL TABLE IF NOT EXISTS BaselineText USING fts5(content)");
    for (long done = 0; done < documents;) {
      // A thousand at a time, each thousand from another starting point of the sentences.
      const auto count = static_cast<std::size_t>(std::min<long>(1000, documents - done));
      const auto texts =
          sentences().documents(count, 2048, 11 + static_cast<std::uint64_t>(done / 1000));
      done += static_cast<long>(count);
      std::vector<std::function<bool()>> writes;
      for (const auto& text : texts)
        writes.emplace_back(
            [&] { return store->execute("INSERT INTO BaselineText(content) VALUES (?)", {text}); });
      const auto written = store->writeGroup(writes);
      if (std::find(written.begin(), written.end(), false) != written.end()) {
        std::fprintf(stderr, "cannot fill the insert baseline %s\n", partial.c_str());
        std::exit(1);
      }
    }
  }
  std::filesystem::rename(partial, file);
}

struct IndexStore {
  std::filesystem::path folder;
  std::shared_ptr<SqlStore> store;
  std::shared_ptr<SqlStore> baseline;
  std::unique_ptr<KeywordIndexer> indexer;
  std::uint64_t nextPiece = 1'000'000'000;
  std::uint64_t nextDocument = 0;
  ~IndexStore() {
    indexer.reset();
    store.reset();
    baseline.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

const std::map<std::size_t, Words>& texts() {
  static const auto t = [] {
    std::map<std::size_t, Words> out;
    out[2048] = sentences().documents(256, 2048, 7);
    out[51200] = sentences().documents(32, 51200, 8);
    return out;
  }();
  return t;
}

IndexStore& indexStoreOf(long existing) {
  static std::map<long, std::unique_ptr<IndexStore>> stores;
  auto& slot = stores[existing];
  if (!slot) {
    slot = std::make_unique<IndexStore>();
    slot->folder = KeywordCorpus::defaultFolder() /
                   ("indexing-" + std::to_string(existing) + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(slot->folder);
    const auto file = slot->folder / "quillfern.db";
    if (existing > 0) {
      // The corpus is open, and its open may have laid its tables out anew for this build:
      // what the log still holds goes into the file before it is copied.
      auto& corpus = corpusOf(existing);
      (void)corpus.store->queryStrings("PRAGMA wal_checkpoint(TRUNCATE)");
      copySettled(corpus.corpus.file(), file);
    }
    slot->store = openStore(file);
    const auto baselineFile = slot->folder / "baseline.db";
    if (existing > 0) copySettled(insertBaselineFile(existing), baselineFile);
    slot->baseline = openStore(baselineFile);
    slot->baseline->createTable(
        "CREATE VIRTUAL TABLE IF NOT EXISTS BaselineText USING fts5(content)");
    slot->indexer = std::make_unique<KeywordIndexer>(slot->store, ContentKey::none());
  }
  return *slot;
}

double secondsOf(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The next new document of the store, its pieces cut from `text`, indexed in one transaction.
void indexOne(IndexStore& f, const std::string& text) {
  const auto pieces = cutPieces(text, f.nextPiece);
  const auto d = generatedDocument("new-" + std::to_string(++f.nextDocument));
  if (f.indexer->indexDocument(text, d, pieces).empty()) {
    std::fprintf(stderr, "nothing was indexed\n");
    std::exit(1);
  }
}

void insertOne(IndexStore& f, const std::string& text) {
  f.baseline->execute("INSERT INTO BaselineText(content) VALUES (?)", {text});
}

// Indexes `count` documents of `bytes` each into the store of `existing` documents, one
// transaction each, and inserts the same texts into its FTS5 baseline, the two taking turns a
// document at a time so that both meet the same load: seconds per document of each.
std::pair<double, double> indexInTurns(long existing, long bytes, long count) {
  auto& f = indexStoreOf(existing);
  const auto& list = texts().at(static_cast<std::size_t>(bytes));
  double index = 0, fts = 0;
  for (long i = 0; i < count; ++i) {
    const auto& text = list[static_cast<std::size_t>(i) % list.size()];
    index += secondsOf([&] { indexOne(f, text); });
    fts += secondsOf([&] { insertOne(f, text); });
  }
  return {index / static_cast<double>(count), fts / static_cast<double>(count)};
}

// The environment variable that makes this program one side of an indexing round started
// afresh: the texts' size, their number and the side ("index" or "insert").
constexpr const char* kApartVariable = "QUILLFERN_BENCH_APART";

// Documents each side handles, untimed, in the store it is then timed in: the lexicon loaded
// and its memo filled, as in an application that has indexed before.
long warmUpCount(long bytes) { return bytes == 2048 ? 100 : 10; }

// One side of a round, in this process started afresh: an empty store (or FTS5 table) warmed
// up, then `count` documents indexed into it (or inserted), timed. Prints seconds per
// document.
int apartSide(std::string_view value) {
  long bytes = 0, count = 0;
  char side[16] = {};
  if (std::sscanf(std::string(value).c_str(), "%ld:%ld:%15s", &bytes, &count, side) != 3 ||
      texts().count(static_cast<std::size_t>(bytes)) == 0)
    return 2;
  const bool indexed = std::string_view(side) == "index";
  const auto& list = texts().at(static_cast<std::size_t>(bytes));
  IndexStore f;
  f.folder = KeywordCorpus::defaultFolder() / ("apart-" + std::to_string(getpid()));
  std::filesystem::remove_all(f.folder);
  std::filesystem::create_directories(f.folder);
  const auto file = f.folder / "quillfern.db";
  if (indexed) {
    f.store = openStore(file);
    f.indexer = std::make_unique<KeywordIndexer>(f.store, ContentKey::none());
  } else {
    f.baseline = openStore(file);
    f.baseline->createTable("CREATE VIRTUAL TABLE IF NOT EXISTS BaselineText USING fts5(content)");
  }
  const auto one = [&](long i) {
    const auto& text = list[static_cast<std::size_t>(i) % list.size()];
    indexed ? indexOne(f, text) : insertOne(f, text);
  };
  for (long i = 0; i < warmUpCount(bytes); ++i) one(i);
  const double took = secondsOf([&] {
    for (long i = 0; i < count; ++i) one(i);
  });
  std::printf("%.9f\n", took / static_cast<double>(count));
  return 0;
}

// Seconds per document of each side and their ratio over 4 rounds, each side in a process of
// its own started afresh; none when a round fails.
std::optional<AlternatingRounds> indexApart(long bytes, long count) {
  return alternateRounds(4, [&](int, bool indexed) {
    return numberFromFreshProcess(kApartVariable, std::to_string(bytes) + ":" +
                                                      std::to_string(count) + ":" +
                                                      (indexed ? "index" : "insert"));
  });
}

std::string runName(const char* name, long a, long b, int repeats) {
  return std::string(name) + "/" + std::to_string(a) + "/" + std::to_string(b) +
         "/iterations:1/repeats:" + std::to_string(repeats);
}

constexpr int kSearchRepeats = 30;

void registerAll(const std::vector<long>& sizes) {
  for (const long n : sizes) {
    for (const long kind : {kAllCorrect, kOneMisspelt, kCommon}) {
      for (auto* fn : {BM_DocumentSearch, BM_Fts5DocumentMatch}) {
        benchmark::RegisterBenchmark(
            fn == BM_DocumentSearch ? "BM_DocumentSearch" : "BM_Fts5DocumentMatch", fn)
            ->Args({n, kind})
            ->Iterations(1)
            ->Repetitions(kSearchRepeats)
            ->ComputeStatistics("p95", percentile95)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  for (const long n : sizes) {
    if (n != 100'000) continue;
    for (const long words : {1L, 3L}) {
      benchmark::RegisterBenchmark("BM_PieceSearch", BM_PieceSearch)
          ->Args({n, words})
          ->Iterations(1)
          ->Repetitions(kSearchRepeats)
          ->ComputeStatistics("p95", percentile95)
          ->ReportAggregatesOnly(true)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("BM_Fts5PieceMatch", BM_Fts5PieceMatch)
          ->Args({n, words})
          ->Iterations(1)
          ->Repetitions(kSearchRepeats)
          ->ComputeStatistics("p95", percentile95)
          ->ReportAggregatesOnly(true)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

// Peak resident memory (MB) of a child that opens the corpus and runs the searches above,
// or only their FTS5 baselines.
void printPeakMemory(long documents, bool baseline) {
  const pid_t pid = fork();
  if (pid == 0) {
    auto& c = corpusOf(documents);
    for (const long kind : {kAllCorrect, kOneMisspelt, kCommon}) {
      const auto words = queryOf(c.corpus, kind);
      if (baseline) {
        benchmark::DoNotOptimize(fts5MatchDocumentIds(*c.store, fts5AnyWordQuery(words)));
      } else {
        const auto found = c.store->matchDocumentKeywords(words);
        Words ids, accounts;
        for (const auto& r : found) {
          ids.push_back(r.id);
          accounts.push_back(r.account);
        }
        DocumentSet seen;
        DocumentHits pieces;
        c.store->matchChunkKeywordsInBatches(accounts, ids, words, 100, seen, pieces);
        benchmark::DoNotOptimize(pieces);
      }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("  peak RSS %s at %ld documents: %.1f MB\n",
                baseline ? "(FTS5 MATCH only)" : "(fuzzy search)", documents,
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace
}  // namespace quillfern::bench

int main(int argc, char** argv) {
  using namespace quillfern::bench;
  benchmark::Initialize(&argc, argv);
  // The heap as the application keeps it.
  quillfern::platform::keepFreedMemoryForReuse();
  if (const char* apart = std::getenv(kApartVariable)) return apartSide(apart);
  const auto sizes = corpusSizes();
  std::printf("cores: %ld\n", sysconf(_SC_NPROCESSORS_ONLN));
  // The corpora (and their lookup tables) are built in a child, so that building them
  // counts in no figure below.
  if (const pid_t pid = fork(); pid == 0) {
    for (const long n : sizes) {
      const auto corpus = KeywordCorpus::prepare(KeywordCorpus::defaultFolder(), shapeOf(n));
      if (n == 100'000) preparePieceBaseline(corpus.file());
      if (n == 10'000 || n == 100'000) prepareInsertBaseline(n);
    }
    _exit(0);
  } else {
    int status = 0;
    waitpid(pid, &status, 0);
  }
  const bool indexingOnly = std::getenv("QUILLFERN_BENCH_INDEXING_ONLY") != nullptr;
  if (!indexingOnly) {
    std::printf("peak resident memory of a process that opens a corpus and searches it:\n");
    for (const long n : sizes) {
      if (n < 100'000) continue;
      printPeakMemory(n, false);
      printPeakMemory(n, true);
    }
    registerAll(sizes);
  }
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\ndocument search: median and p95 (ms), FTS5 MATCH of the same words (ms)\n");
  std::printf("%9s  %-10s  %8s  %8s  %8s  %8s  %7s\n", "documents", "query", "median", "p95",
              "fts5", "fts5 p95", "ratio");
  std::map<long, double> medianOf;
  for (const long n : sizes) {
    for (const long kind : {kAllCorrect, kOneMisspelt, kCommon}) {
      const auto fuzzy = runName("BM_DocumentSearch", n, kind, kSearchRepeats);
      const auto fts = runName("BM_Fts5DocumentMatch", n, kind, kSearchRepeats);
      const double m = reporter.aggregate("median", fuzzy);
      const double f = reporter.aggregate("median", fts);
      if (m == 0 || f == 0) continue;
      if (kind == kOneMisspelt) medianOf[n] = m;
      std::printf("%9ld  %-10s  %8.2f  %8.2f  %8.2f  %8.2f  %6.1fx\n", n, kKindNames[kind], m,
                  reporter.aggregate("p95", fuzzy), f, reporter.aggregate("p95", fts), m / f);
    }
  }
  if (medianOf.count(100'000) != 0 && medianOf.count(1'000'000) != 0) {
    std::printf("growth of the 1-misspelt median from 100k to 1M documents: %.1fx\n",
                medianOf[1'000'000] / medianOf[100'000]);
  }
  std::printf("\npiece search at 100k documents: median and p95 (ms), FTS5 MATCH on pieces (ms)\n");
  for (const long words : {1L, 3L}) {
    const auto fuzzy = runName("BM_PieceSearch", 100'000, words, kSearchRepeats);
    const auto fts = runName("BM_Fts5PieceMatch", 100'000, words, kSearchRepeats);
    const double m = reporter.aggregate("median", fuzzy);
    const double f = reporter.aggregate("median", fts);
    if (m == 0 || f == 0) continue;
    std::printf("  %ld word(s): %8.2f  p95 %8.2f  fts5 %8.2f  ratio %5.1fx\n", words, m,
                reporter.aggregate("p95", fuzzy), f, m / f);
  }
  std::printf(
      "\nindexing (documents per second, one transaction each), FTS5 insert of the same "
      "text into a table of as many documents, the two in turns; then, from an empty store, each "
      "side in a process of its own started afresh (medians of 4 rounds)\n");
  std::printf("%9s  %6s  %12s  %12s  %7s  %12s  %12s  %7s  %11s\n", "in store", "text",
              "indexDocument", "FTS5 insert", "ratio", "apart: index", "FTS5 insert", "ratio",
              "rounds");
  for (const long existing : {0L, 10'000L, 100'000L}) {
    if (existing != 0 && std::find(sizes.begin(), sizes.end(), existing) == sizes.end()) continue;
    for (const long bytes : {2048L, 51200L}) {
      // Enough documents that the store visibly grows while it is measured.
      const long count = bytes == 2048 ? 1000 : 100;
      const auto [index, fts] = indexInTurns(existing, bytes, count);
      std::printf("%9ld  %5ldB  %12.1f  %12.1f  %6.1fx", existing, bytes, 1.0 / index, 1.0 / fts,
                  index / fts);
      // Apart only from an empty store: a copy of a full FTS5 table merges its segments
      // afresh in the first inserts after its open, which no insert in turns pays.
      if (existing == 0) {
        const auto apart = indexApart(bytes, count);
        if (!apart) {
          std::fprintf(stderr, "\na round in a process of its own failed\n");
          return 1;
        }
        std::printf("  %12.1f  %12.1f  %6.2fx  %4.2f-%4.2fx", 1.0 / apart->ours, 1.0 / apart->fts,
                    apart->ratio, apart->lowest, apart->highest);
      }
      std::printf("\n");
    }
  }
  benchmark::Shutdown();
  return 0;
}
