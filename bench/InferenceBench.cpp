// Local inference figures, each beside a baseline measured in the same run:
// - knn latency of the vector store (median of 20 queries, k = 30) over 10,000 and 100,000
//   stored 768-float vectors, on 1, 2 and the application's 4 scanning threads, and through
//   vec0's own query (what the store used before its scan), against a plain brute-force
//   dot-product scan in C++ over the same vectors in memory;
// - embedding throughput of a model with bge-base's full shape (12 layers, 768 wide, 3072
//   feed-forward, 4-bit k-quants, random weights on the real bge vocabulary), in pieces of
//   128 tokens per second: the application's path (threads sized to the free cores, several
//   pieces per decode from two threads on, one on a single thread, where packing only adds
//   attention over the whole batch) and other settings against one thread and one piece per
//   decode, on a quiet machine and with 8 busy processes beside it (as a crawl's parser
//   processes keep the cores busy), in rounds that measure every setting in turn
//   (QUILLFERN_BENCH_EMBED_ROUNDS quiet ones, 3 by default, and two more beside the busy
//   processes; 0 skips them).
// Models and vectors are made on first use under the build folder and kept.
#include <benchmark/benchmark.h>
#include <llama.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchData.h"
#include "bench/BusyProcesses.h"
#include "bench/MedianReporter.h"
#include "inference/EmbeddingsStore.h"
#include "inference/LlamaContext.h"
#include "platform/SqliteVec.h"
#include "tests/fixtures/GgufModelMaker.h"

namespace quillfern::bench {
namespace {

constexpr int kWidth = 768;
constexpr int kNeighbours = 30;
constexpr int kPieceTokens = 128;
constexpr int kPiecesPerRun = 16;

// ---- Vectors ----------------------------------------------------------------------------

std::vector<float> randomUnitVectors(size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal;
  std::vector<float> out(count * kWidth);
  for (size_t i = 0; i < count; ++i) {
    float* v = out.data() + i * kWidth;
    double norm = 0;
    for (int j = 0; j < kWidth; ++j) {
      v[j] = normal(rng);
      norm += double(v[j]) * v[j];
    }
    const float scale = static_cast<float>(1.0 / std::sqrt(norm));
    for (int j = 0; j < kWidth; ++j) v[j] *= scale;
  }
  return out;
}

struct VectorSet {
  std::vector<float> vectors;  // count x 768, unit length
  std::unique_ptr<EmbeddingsStore> store;
  std::vector<float> query;
};

// Fills the store in one transaction through a connection of its own (one insert per
// transaction would spend the time on syncing, not on what is measured).
void bulkLoad(const std::filesystem::path& file, const std::vector<float>& vectors) {
  (void)platform::registerSqliteVec();
  EmbeddingsStore create(file);  // creates the table with the store's own statement
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO Embeddings(id, embedding) VALUES (?, ?)", -1, &ins, nullptr);
  const size_t count = vectors.size() / kWidth;
  for (size_t i = 0; i < count; ++i) {
    sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(i + 1));
    sqlite3_bind_blob(ins, 2, vectors.data() + i * kWidth, kWidth * sizeof(float), SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

VectorSet& vectorSet(size_t count) {
  static std::map<size_t, VectorSet> sets;
  auto it = sets.find(count);
  if (it != sets.end()) return it->second;
  VectorSet set;
  set.vectors = randomUnitVectors(count, 42);
  const auto file = dataFolder() / ("knn-" + std::to_string(count) + ".db");
  {
    EmbeddingsStore probe(file);
    if (probe.maxId() != count) {
      probe.recreateTable();
      bulkLoad(file, set.vectors);
    }
  }
  set.store = std::make_unique<EmbeddingsStore>(file);
  set.query = randomUnitVectors(1, 7);
  return sets.emplace(count, std::move(set)).first->second;
}

std::vector<std::pair<std::uint64_t, float>> bruteForce(const VectorSet& set) {
  const size_t count = set.vectors.size() / kWidth;
  std::vector<std::pair<std::uint64_t, float>> scored(count);
  const float* q = set.query.data();
  for (size_t i = 0; i < count; ++i) {
    const float* v = set.vectors.data() + i * kWidth;
    float dot = 0;
    for (int j = 0; j < kWidth; ++j) dot += q[j] * v[j];
    scored[i] = {i + 1, 1.0f - dot};  // cosine distance of unit vectors
  }
  std::partial_sort(scored.begin(), scored.begin() + kNeighbours, scored.end(),
                    [](const auto& a, const auto& b) { return a.second < b.second; });
  scored.resize(kNeighbours);
  return scored;
}

std::vector<std::uint64_t> idsOf(const std::optional<std::vector<SemanticHit>>& hits) {
  std::vector<std::uint64_t> ids;
  if (hits)
    for (const auto& [id, distance] : *hits) ids.push_back(id);
  return ids;
}

// The store's search on range(1) threads; 0: vec0's own query.
void BM_KnnStore(benchmark::State& state) {
  auto& set = vectorSet(static_cast<size_t>(state.range(0)));
  const int threads = static_cast<int>(state.range(1));
  set.store->setScanThreads(std::max(1, threads));
  const auto search = [&] {
    return threads > 0 ? set.store->search(set.query, kNeighbours)
                       : set.store->searchWithVec0(set.query, kNeighbours);
  };
  size_t hits = 0;
  for (auto _ : state) {
    auto result = search();
    hits = result ? result->size() : 0;
    benchmark::DoNotOptimize(result);
  }
  // The store and the brute-force scan must agree on the nearest neighbour, and the store's
  // scan and vec0 on all 30, in order.
  auto result = search();
  state.counters["same_nearest"] =
      result && !result->empty() && result->front().first == bruteForce(set).front().first;
  state.counters["same_as_vec0"] =
      idsOf(result) == idsOf(set.store->searchWithVec0(set.query, kNeighbours));
  state.counters["hits"] = static_cast<double>(hits);
  set.store->setScanThreads(EmbeddingsStore::kScanThreads);
}

void BM_KnnScan(benchmark::State& state) {
  auto& set = vectorSet(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(bruteForce(set));
}

BENCHMARK(BM_KnnStore)
    ->ArgsProduct({{10000, 100000}, {0, 1, 2, EmbeddingsStore::kScanThreads}})
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KnnScan)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// ---- Embedding ----------------------------------------------------------------------------

LLMConfig embeddingConfig() {
  LLMConfig config = LLMConfig::embeddingModel();
  config.modelPath = bgeBaseModel(QUILLFERN_BENCH_VOCAB_DIR).string();
  return config;
}

// Pieces of 126 text tokens: with [CLS] and [SEP] each is 128 tokens.
std::vector<TokenList> pieces(LlamaContext& model) {
  std::string text;
  const char* words[] = {"budget", "meeting", "invoice",  "supplier", "quarter",
                         "report", "travel",  "contract", "release",  "garden"};
  for (int i = 0; i < 400; ++i) text += std::string(words[i % 10]) + " ";
  const TokenList all = model.tokenize(text, false);
  std::vector<TokenList> out;
  for (int p = 0; p < kPiecesPerRun; ++p) {
    const size_t start = static_cast<size_t>(p * 3) % (all.size() - kPieceTokens);
    out.emplace_back(all.begin() + start, all.begin() + start + (kPieceTokens - 2));
  }
  return out;
}

// One way of embedding the pieces: a thread count (kThreadsForFreeCores: sized before each
// decode, as the application sizes them) and whether a decode may take several pieces
// (LlamaContext::embedLeading, the application's path: several from kFewestThreadsToPack
// threads on) or takes one (LlamaContext::embed).
struct Setting {
  const char* label;
  int threads;
  bool severalPerDecode;
  bool underLoad;  // also measured beside the busy processes (some take minutes there)
};

const Setting kSettings[] = {
    {"baseline: 1 thread, 1 piece per decode", 1, false, true},
    {"app: free cores, several pieces per decode", LlamaContext::kThreadsForFreeCores, true, true},
    {"free cores, 1 piece per decode", LlamaContext::kThreadsForFreeCores, false, true},
    {"2 threads, several pieces per decode", 2, true, true},
    {"2 threads, 1 piece per decode", 2, false, true},
    {"4 threads, 1 piece per decode (the old setting)", 4, false, false},
};

// Seconds to embed `lists` (special tokens included) once, the given way.
double embedSeconds(LlamaContext& model, const std::vector<TokenList>& lists, bool several) {
  const auto started = std::chrono::steady_clock::now();
  if (several) {
    for (std::size_t done = 0; done < lists.size();) {
      auto vectors = model.embedLeading(std::span<const TokenList>(lists).subspan(done));
      done += vectors.size();
      benchmark::DoNotOptimize(vectors);
    }
  } else {
    for (const auto& list : lists) {
      // embed takes the text's tokens and puts the special ones around them itself.
      const TokenList text(list.begin() + 1, list.end() - 1);
      benchmark::DoNotOptimize(model.embed("", text));
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// Rounds in which every setting embeds the same pieces, one after the other, the baseline
// first: the load of a shared machine drifts over minutes, so each setting is compared with
// the baseline of its own round. Prints, per setting, the median rate and the median, lowest
// and highest of its rounds' ratios to the baseline.
void embeddingRounds(int busyCount, int rounds) {
  std::vector<std::shared_ptr<LlamaContext>> models;
  std::vector<const Setting*> settings;
  for (const auto& setting : kSettings) {
    if (busyCount > 0 && !setting.underLoad) continue;
    auto model = LlamaContext::create(embeddingConfig(), setting.threads);
    if (!model) {
      std::fprintf(stderr, "the model did not load\n");
      return;
    }
    models.push_back(std::move(*model));
    settings.push_back(&setting);
  }
  std::vector<TokenList> lists;
  for (const auto& piece : pieces(*models.front()))
    lists.push_back(models.front()->embeddingTokens("", piece));
  embedSeconds(*models.front(), lists, false);  // the model's pages in, caches warm

  std::vector<std::vector<double>> rates(settings.size());
  std::vector<std::vector<double>> ratios(settings.size());
  double loadStart[1] = {0};
  getloadavg(loadStart, 1);
  {
    const BusyProcesses busy(busyCount);
    for (int round = 0; round < rounds; ++round) {
      double baseline = 0;
      for (std::size_t i = 0; i < settings.size(); ++i) {
        const double rate = static_cast<double>(lists.size()) /
                            embedSeconds(*models[i], lists, settings[i]->severalPerDecode);
        if (i == 0) baseline = rate;
        rates[i].push_back(rate);
        ratios[i].push_back(rate / baseline);
      }
    }
  }
  double loadEnd[1] = {0};
  getloadavg(loadEnd, 1);
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  std::printf(
      "\nembedding, %d busy processes beside it, %d rounds of %zu pieces of %d tokens, load "
      "average %.2f before and %.2f after\n",
      busyCount, rounds, lists.size(), kPieceTokens, loadStart[0], loadEnd[0]);
  for (std::size_t i = 0; i < settings.size(); ++i) {
    const auto [low, high] = std::minmax_element(ratios[i].begin(), ratios[i].end());
    std::printf("  %-48s %6.2f pieces/s  x%.2f of the round's baseline (x%.2f to x%.2f)%s\n",
                settings[i]->label, median(rates[i]), median(ratios[i]), *low, *high,
                i != 1           ? ""
                : busyCount == 0 ? " (aim >= 2.5)"
                                 : " (aim >= 1)");
  }
}

double medianMs(const MedianReporter& r, const std::string& name) {
  auto it = r.medians.find(name);
  return it == r.medians.end() ? 0.0 : it->second;
}

}  // namespace
}  // namespace quillfern::bench

int main(int argc, char** argv) {
  using namespace quillfern::bench;
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nnproc %u\n", std::thread::hardware_concurrency());
  for (long n : {10000L, 100000L}) {
    const auto store = [&](int threads) {
      return medianMs(reporter, "BM_KnnStore/" + std::to_string(n) + "/" + std::to_string(threads) +
                                    "/iterations:1/repeats:20");
    };
    const double scan =
        medianMs(reporter, "BM_KnnScan/" + std::to_string(n) + "/iterations:1/repeats:20");
    const double app = store(quillfern::EmbeddingsStore::kScanThreads);
    if (app > 0 && scan > 0)
      std::printf(
          "knn k=30 over %ld vectors: store %.2f ms (%d threads; 1 thread %.2f, 2 threads "
          "%.2f, vec0's query %.2f), brute-force scan %.2f ms, ratio %.2f (aim <= 1.2 at "
          "100000; vec0's query %.2f)\n",
          n, app, quillfern::EmbeddingsStore::kScanThreads, store(1), store(2), store(0), scan,
          app / scan, store(0) / scan);
  }
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("load average %.2f %.2f %.2f (a shared machine: other work runs beside)\n", load[0],
              load[1], load[2]);
  const char* rounds = std::getenv("QUILLFERN_BENCH_EMBED_ROUNDS");
  const int n = rounds != nullptr && *rounds != '\0' ? std::atoi(rounds) : 3;
  if (n > 0) {  // 0: the knn figures only
    embeddingRounds(0, n);
    embeddingRounds(8, n + 2);
  }
  benchmark::Shutdown();
  return 0;
}
