// Keyword matching over a generated corpus of 100,000 documents: the fuzzy
// matchDocumentKeywords (levenshtein on every row and query word) against a plain FTS5
// MATCH of the same words on the same file, in the same run. Prints the medians of both
// and their ratio for 1, 3 and 6 query words.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/KeywordCorpus.h"
#include "bench/MedianReporter.h"
#include "storage/SqlStore.h"

namespace quillfern::bench {
namespace {

struct Fixture {
  KeywordCorpus corpus;
  std::shared_ptr<SqlStore> store;
};

Fixture& fixture() {
  static Fixture f = [] {
    Fixture x{KeywordCorpus::prepare(KeywordCorpus::defaultFolder()), nullptr};
    auto store = SqlStore::open(x.corpus.file());
    if (!store) {
      std::fprintf(stderr, "cannot open %s\n", x.corpus.file().c_str());
      std::exit(1);
    }
    x.store = *store;
    return x;
  }();
  return f;
}

// "w1" OR "w2" ...: any of the words, as the match count asks for any of them.
void BM_MatchDocumentKeywords(benchmark::State& state) {
  auto& f = fixture();
  const auto words = f.corpus.queryWords(static_cast<size_t>(state.range(0)));
  size_t hits = 0;
  for (auto _ : state) {
    auto results = f.store->matchDocumentKeywords(words);
    hits = results.size();
    benchmark::DoNotOptimize(results);
  }
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_Fts5Match(benchmark::State& state) {
  auto& f = fixture();
  const auto words = f.corpus.queryWords(static_cast<size_t>(state.range(0)));
  const std::string query = fts5AnyWordQuery(words);
  size_t hits = 0;
  for (auto _ : state) {
    auto ids = fts5MatchDocumentIds(*f.store, query);
    hits = ids.size();
    benchmark::DoNotOptimize(ids);
  }
  state.counters["hits"] = static_cast<double>(hits);
}

BENCHMARK(BM_MatchDocumentKeywords)
    ->Arg(1)
    ->Arg(3)
    ->Arg(6)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Fts5Match)
    ->Arg(1)
    ->Arg(3)
    ->Arg(6)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Keeps the console output and remembers each median for the summary.
}  // namespace
}  // namespace quillfern::bench

int main(int argc, char** argv) {
  using namespace quillfern::bench;
  benchmark::Initialize(&argc, argv);
  fixture();  // the corpus is built (once) before any timing starts
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nwords  matchDocumentKeywords(ms)  FTS5 MATCH(ms)  ratio\n");
  for (const int words : {1, 3, 6}) {
    const double fuzzy = reporter.median("BM_MatchDocumentKeywords", words);
    const double fts = reporter.median("BM_Fts5Match", words);
    if (fuzzy == 0 || fts == 0) continue;
    std::printf("%5d  %25.2f  %14.3f  %6.1fx\n", words, fuzzy, fts, fuzzy / fts);
  }
  benchmark::Shutdown();
  return 0;
}
