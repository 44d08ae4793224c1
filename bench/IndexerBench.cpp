// The keyword indexer end to end: whole searchDocuments and searchChunks calls over the
// generated 100,000-document corpus (fuzzy match, pruning and exclusions included) against a
// plain FTS5 MATCH of the same words, and indexDocument on 2 KB and 50 KB texts (keyword
// extraction, lemmas, piece rows, metadata) against a plain FTS5 insert of the same text,
// all in the same run. Prints medians, documents per second and the ratios.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchDocuments.h"
#include "bench/KeywordCorpus.h"
#include "bench/MedianReporter.h"
#include "storage/KeywordIndexer.h"
#include "storage/SqlStore.h"

namespace quillfern::bench {
namespace {

// Two fixtures built on first use hold all shared state: one opens the generated corpus for the
// three search benchmarks, the other a scratch store and sample texts for the three indexing ones.
// The benchmark library may call a benchmark function many times, and the fixtures outlive every
// call, so setup is paid once while the scratch store keeps growing. main builds both before
// running anything, then reads the medians back from the reporter by benchmark name and argument
// to print two comparison tables. The arguments registered through the macros, the sizes of the
// sample texts and the values main loops over must therefore agree.
const char* const kEnglish[] = {
    "budget",   "report",   "quarterly", "review",   "team",      "meeting",   "project",
    "deadline", "customer", "sales",     "revenue",  "forecast",  "hiring",    "design",
    "launch",   "product",  "feedback",  "survey",   "analysis",  "data",      "model",
    "server",   "release",  "update",    "contract", "vendor",    "pricing",   "invoice",
    "travel",   "expenses", "approved",  "pending",  "schedule",  "agenda",    "notes",
    "summary",  "strategy", "market",    "growth",   "risk",      "security",  "policy",
    "training", "support",  "ticket",    "incident", "outage",    "migration", "database",
    "the",      "a",        "of",        "and",      "to",        "in",        "for",
    "with",     "on",       "we",        "they",     "was",       "were",      "will",
    "should",   "running",  "reviewed",  "planned",  "shipped",   "delayed",   "discussed",
    "new",      "old",      "final",     "draft",    "important", "next",      "last",
    "March",    "April",    "2023",      "2024",     "Q3",        "Ann",       "Lee"};

// A text of about `bytes` bytes in sentences of 8 to 20 words.
std::string makeText(std::size_t bytes, std::mt19937_64& rng) {
  // Both bounds of this distribution are inclusive, hence the - 1: without it the draw could index
  // one past the last word.
  std::uniform_int_distribution<std::size_t> word(0, std::size(kEnglish) - 1);
  std::uniform_int_distribution<int> length(8, 20);
  std::string text;
  while (text.size() < bytes) {
    const int n = length(rng);
    for (int i = 0; i < n; ++i) {
      if (i > 0) text += ' ';
      text += kEnglish[word(rng)];
    }
    text += ". ";
  }
  // The loop ends only at or past the wanted size, so this only ever cuts, never pads. The cut may
  // fall inside a word; as the words are plain ASCII, it cannot split a character.
  text.resize(bytes);
  return text;
}

std::string join(const std::vector<std::string>& words) {
  std::string q;
  for (const auto& w : words) q += (q.empty() ? "" : " ") + w;
  return q;
}

struct SearchFixture {
  KeywordCorpus corpus;
  std::shared_ptr<SqlStore> store;
  std::unique_ptr<KeywordIndexer> indexer;
};

// The static is initialised by the first call and shared by the search benchmarks, so the indexer
// and the plain FTS5 query read the same database. If the store cannot be opened the process ends
// here, since no search figure could be measured.
SearchFixture& searchFixture() {
  static SearchFixture f = [] {
    SearchFixture x{KeywordCorpus::prepare(KeywordCorpus::defaultFolder()), nullptr, nullptr};
    auto store = SqlStore::open(x.corpus.file());
    if (!store) {
      std::fprintf(stderr, "cannot open %s\n", x.corpus.file().c_str());
      std::exit(1);
    }
    x.store = *store;
    x.indexer = std::make_unique<KeywordIndexer>(x.store, ContentKey::none());
    return x;
  }();
  return f;
}

// The two counters live here rather than in a benchmark function so that numbering carries on over
// repeated calls and over both text sizes.
struct IndexFixture {
  std::filesystem::path folder;
  std::shared_ptr<SqlStore> store;
  std::unique_ptr<KeywordIndexer> indexer;
  std::map<std::size_t, std::vector<std::string>> texts;  // by size: a few distinct texts
  std::uint64_t nextPiece = 0;
  std::uint64_t nextDocument = 0;

  // The indexer and the store are let go before the folder is deleted, because members would
  // otherwise be destroyed only after this body, with the database still open while its files are
  // removed. The error code overload keeps a failed removal from throwing out of a destructor.
  ~IndexFixture() {
    indexer.reset();
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

IndexFixture& indexFixture() {
  // Held through a pointer because the declared destructor leaves IndexFixture without a move
  // constructor, and its unique_ptr member rules out copying, so it could not be returned by
  // value.
  static const auto f = [] {
    auto x = std::make_unique<IndexFixture>();
    // The process id in the name keeps two benches running at once from sharing, or deleting, each
    // other's store.
    x->folder = KeywordCorpus::defaultFolder() / ("indexer-" + std::to_string(getpid()));
    std::error_code ec;
    std::filesystem::create_directories(x->folder, ec);
    auto store = SqlStore::open(x->folder / "quillfern.db");
    if (!store) {
      std::fprintf(stderr, "cannot create a store in %s\n", x->folder.c_str());
      std::exit(1);
    }
    x->store = *store;
    // The baseline table sits in the same database as the indexer's own tables, so both kinds of
    // insert go through one store.
    x->store->createTable("CREATE VIRTUAL TABLE IF NOT EXISTS BaselineText USING fts5(content)");
    x->indexer = std::make_unique<KeywordIndexer>(x->store, ContentKey::none());
    // A fixed seed makes the texts the same from run to run, so figures can be compared.
    std::mt19937_64 rng(7);
    // These sizes are the map's keys, and the benchmarks look them up with at(), which throws for
    // a size not listed here. A new size in QF_INDEX_ARGS has to be added here too.
    for (std::size_t size : {std::size_t{2048}, std::size_t{51200}}) {
      for (int i = 0; i < 16; ++i) x->texts[size].push_back(makeText(size, rng));
    }
    return x;
  }();
  return *f;
}

void BM_SearchDocuments(benchmark::State& state) {
  auto& f = searchFixture();
  const auto query = join(f.corpus.queryWords(static_cast<std::size_t>(state.range(0))));
  std::size_t hits = 0;
  for (auto _ : state) {
    auto results = f.indexer->searchDocuments(query, {});
    hits = results.size();
    benchmark::DoNotOptimize(results);
  }
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_SearchChunks(benchmark::State& state) {
  auto& f = searchFixture();
  const auto query = join(f.corpus.queryWords(static_cast<std::size_t>(state.range(0))));
  // Found once, outside the timed loop: the searchChunks figure covers only the piece search
  // within these documents, not the search that found them.
  const auto documents = f.indexer->searchDocuments(query, {});
  std::size_t hits = 0;
  for (auto _ : state) {
    auto pieces = f.indexer->searchChunks(query, documents);
    hits = pieces.size();
    benchmark::DoNotOptimize(pieces);
  }
  state.counters["documents"] = static_cast<double>(documents.size());
  state.counters["withPieces"] = static_cast<double>(hits);
}

void BM_Fts5Match(benchmark::State& state) {
  auto& f = searchFixture();
  const auto query =
      fts5AnyWordQuery(f.corpus.queryWords(static_cast<std::size_t>(state.range(0))));
  std::size_t hits = 0;
  for (auto _ : state) {
    auto ids = fts5MatchDocumentIds(*f.store, query);
    hits = ids.size();
    benchmark::DoNotOptimize(ids);
  }
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_IndexDocument(benchmark::State& state) {
  auto& f = indexFixture();
  const auto& texts = f.texts.at(static_cast<std::size_t>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    // Takes the 16 texts of a size in turn: iteration 17 is back at the first one, though under a
    // new document id.
    const auto& text = texts[i++ % texts.size()];
    // Cutting the text is inside the timed loop, so it counts towards the indexDocument time.
    auto pieces = cutPieces(text, f.nextPiece);
    auto words = f.indexer->indexDocument(
        text, generatedDocument("doc-" + std::to_string(++f.nextDocument)), pieces);
    benchmark::DoNotOptimize(words);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// The keyword work of indexDocument without the database: content, title and every piece.
void BM_ExtractKeywords(benchmark::State& state) {
  auto& f = indexFixture();
  const auto& texts = f.texts.at(static_cast<std::size_t>(state.range(0)));
  std::size_t i = 0;
  // A local count is enough, since nothing is stored and the ids are never looked at.
  std::uint64_t ids = 0;
  for (auto _ : state) {
    const auto& text = texts[i++ % texts.size()];
    auto words = extractDocumentKeywords(text);
    // A fixed string plays the title. Handing the result to DoNotOptimize keeps the compiler from
    // dropping work whose value is unused.
    benchmark::DoNotOptimize(extractDocumentKeywords("Quarterly budget review"));
    for (const auto& [id, piece] : cutPieces(text, ids)) {
      benchmark::DoNotOptimize(extractDocumentKeywords(piece));
    }
    benchmark::DoNotOptimize(words);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_Fts5Insert(benchmark::State& state) {
  auto& f = indexFixture();
  const auto& texts = f.texts.at(static_cast<std::size_t>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    const bool ok = f.store->execute("INSERT INTO BaselineText(content) VALUES (?)",
                                     {texts[i++ % texts.size()]});
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// The arguments are numbers of query words. Only aggregates of the five repetitions are reported,
// and main takes its medians from these.
#define QF_SEARCH_ARGS                \
  ->Arg(1)                            \
      ->Arg(3)                        \
      ->Arg(6)                        \
      ->Unit(benchmark::kMillisecond) \
      ->Repetitions(5)                \
      ->ReportAggregatesOnly(true)
// The arguments are text sizes in bytes. The millisecond unit matters beyond display: main divides
// 1000.0 by these medians to get documents per second.
#define QF_INDEX_ARGS \
  ->Arg(2048)->Arg(51200)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)
BENCHMARK(BM_SearchDocuments) QF_SEARCH_ARGS;
BENCHMARK(BM_SearchChunks) QF_SEARCH_ARGS;
BENCHMARK(BM_Fts5Match) QF_SEARCH_ARGS;
BENCHMARK(BM_IndexDocument) QF_INDEX_ARGS;
BENCHMARK(BM_ExtractKeywords) QF_INDEX_ARGS;
BENCHMARK(BM_Fts5Insert) QF_INDEX_ARGS;

}  // namespace
}  // namespace quillfern::bench

int main(int argc, char** argv) {
  using namespace quillfern::bench;
  benchmark::Initialize(&argc, argv);
  searchFixture();  // the corpus is built (once) before any timing starts
  // Built up front as well, so that creating the store and generating the texts stay out of the
  // first indexing benchmark's time.
  indexFixture();
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf(
      "\nwords  searchDocuments(ms)  searchChunks(ms)  FTS5 MATCH(ms)  ratio(search/FTS5)\n");
  for (const long words : {1L, 3L, 6L}) {
    const double docs = reporter.median("BM_SearchDocuments", words);
    const double chunks = reporter.median("BM_SearchChunks", words);
    const double fts = reporter.median("BM_Fts5Match", words);
    // A row lacking either side of its ratio is left out, which also avoids dividing by zero. The
    // chunk median takes no part in the ratio and is not tested.
    if (docs == 0 || fts == 0) continue;
    std::printf("%5ld  %19.2f  %16.2f  %14.3f  %10.1fx\n", words, docs, chunks, fts, docs / fts);
  }
  std::printf(
      "\ntext     indexDocument(docs/s)  keywords only(docs/s)  FTS5 insert(docs/s)  "
      "ratio(FTS5/index)\n");
  for (const long bytes : {2048L, 51200L}) {
    const double index = reporter.median("BM_IndexDocument", bytes);
    const double keywords = reporter.median("BM_ExtractKeywords", bytes);
    const double fts = reporter.median("BM_Fts5Insert", bytes);
    if (index == 0 || fts == 0 || keywords == 0) continue;
    // Times become rates, while the ratio stays one of times: with medians of 4 ms for
    // indexDocument and 0.5 ms for the insert, the row shows 250.0 and 2000.0 documents per second
    // and 8.0x, meaning that indexing takes eight times as long.
    std::printf("%5ld B  %21.1f  %21.1f  %19.1f  %16.1fx\n", bytes, 1000.0 / index,
                1000.0 / keywords, 1000.0 / fts, index / fts);
  }
  benchmark::Shutdown();
  return 0;
}
