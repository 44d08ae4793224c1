// Local inference figures, each beside a baseline measured in the same run:
// - knn latency of the vector store (median of 20 queries, k = 30) over 10,000 and 100,000
//   stored 768-float vectors, against a plain brute-force dot-product scan in C++ over the
//   same vectors in memory;
// - embedding throughput of a model with bge-base's full shape (12 layers, 768 wide, 3072
//   feed-forward, 4-bit k-quants, random weights on the real bge vocabulary), in pieces of
//   128 tokens per second: the application's path (threads sized to the free cores, several
//   pieces per decode) against one thread and one piece per decode, on a quiet machine and
//   with 8 busy processes beside it (as a crawl's parser processes keep the cores busy).
// Models and vectors are made on first use under the build folder and kept.
#include <benchmark/benchmark.h>
#include <llama.h>
#include <sqlite3.h>

#include <algorithm>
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
constexpr int kPiecesPerRun = 32;

std::filesystem::path dataFolder() {
  auto folder = platform::bundledLibraryDir().parent_path() / "bench-data";
  std::filesystem::create_directories(folder);
  return folder;
}

// ---- Vectors ----------------------------------------------------------------------------

std::vector<float> randomUnitVectors(size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal;
  std::vector<float> out(count * kWidth);
  for (size_t i = 0; i < count; ++i) {
    float* v = out.data() + i * kWidth;
    double norm = 0;
    for (int j = 0; j < kWidth; ++j) norm += double(v[j] = normal(rng)) * v[j];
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

void BM_KnnStore(benchmark::State& state) {
  auto& set = vectorSet(static_cast<size_t>(state.range(0)));
  size_t hits = 0;
  for (auto _ : state) {
    auto result = set.store->search(set.query, kNeighbours);
    hits = result ? result->size() : 0;
    benchmark::DoNotOptimize(result);
  }
  // The store and the scan must agree on the nearest neighbour.
  auto result = set.store->search(set.query, kNeighbours);
  state.counters["same_nearest"] =
      result && !result->empty() && result->front().first == bruteForce(set).front().first;
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_KnnScan(benchmark::State& state) {
  auto& set = vectorSet(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(bruteForce(set));
}

BENCHMARK(BM_KnnStore)->Arg(10000)->Arg(100000)->Iterations(1)->Repetitions(20)
    ->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KnnScan)->Arg(10000)->Arg(100000)->Iterations(1)->Repetitions(20)
    ->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// ---- Embedding ----------------------------------------------------------------------------

std::filesystem::path bgeBaseModel() {
  static const auto file = [] {
    auto path = dataFolder() / "bge-base-shape-q4k.gguf";
    if (!std::filesystem::exists(path)) {
      auto made = test::makeBertEmbedder(
          path, test::bgeBaseShape(),
          std::filesystem::path(QUILLFERN_BENCH_VOCAB_DIR) / "ggml-vocab-bert-bge.gguf");
      if (!made) {
        std::fprintf(stderr, "%s\n", made.error().c_str());
        std::exit(1);
      }
    }
    return path;
  }();
  return file;
}

LLMConfig embeddingConfig() {
  LLMConfig config = LLMConfig::embeddingModel();
  config.modelPath = bgeBaseModel().string();
  return config;
}

// Pieces of 126 text tokens: with [CLS] and [SEP] each is 128 tokens.
std::vector<TokenList> pieces(LlamaContext& model) {
  std::string text;
  const char* words[] = {"budget", "meeting", "invoice", "supplier", "quarter", "report",
                         "travel", "contract", "release", "garden"};
  for (int i = 0; i < 400; ++i) text += std::string(words[i % 10]) + " ";
  const TokenList all = model.tokenize(text, false);
  std::vector<TokenList> out;
  for (int p = 0; p < kPiecesPerRun; ++p) {
    const size_t start = static_cast<size_t>(p * 3) % (all.size() - kPieceTokens);
    out.emplace_back(all.begin() + start, all.begin() + start + (kPieceTokens - 2));
  }
  return out;
}

// The application's path: threads sized to the free cores before each decode, and as many
// pieces per decode as the model's micro-batch holds (LlamaContext::embedLeading).
void BM_EmbedApp(benchmark::State& state) {
  auto model = LlamaContext::create(embeddingConfig());
  if (!model) {
    state.SkipWithError("model did not load");
    return;
  }
  std::vector<TokenList> lists;
  for (const auto& piece : pieces(**model)) lists.push_back((*model)->embeddingTokens("", piece));
  const BusyProcesses busy(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (std::size_t done = 0; done < lists.size();) {
      auto vectors = (*model)->embedLeading(std::span<const TokenList>(lists).subspan(done));
      done += vectors.size();
      benchmark::DoNotOptimize(vectors);
    }
  }
  state.counters["pieces_per_s"] = benchmark::Counter(
      static_cast<double>(kPiecesPerRun), benchmark::Counter::kIsIterationInvariantRate);
}

// One piece per decode (LlamaContext::embed) on a fixed number of threads; 0: sized to the
// free cores as the application sizes them.
void BM_EmbedOnePerDecode(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  auto model = LlamaContext::create(embeddingConfig(), threads);
  if (!model) {
    state.SkipWithError("model did not load");
    return;
  }
  const auto batch = pieces(**model);
  const BusyProcesses busy(static_cast<int>(state.range(1)));
  for (auto _ : state)
    for (const auto& piece : batch) benchmark::DoNotOptimize((*model)->embed("", piece));
  state.counters["pieces_per_s"] = benchmark::Counter(
      static_cast<double>(kPiecesPerRun), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_EmbedApp)
    ->Arg(0)
    ->Arg(8)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_EmbedOnePerDecode)
    ->Args({1, 0})
    ->Args({1, 8})
    ->Args({0, 0})
    ->Args({0, 8})
    ->Args({4, 0})
    ->Args({4, 8})
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
    const double store = medianMs(reporter, "BM_KnnStore/" + std::to_string(n) +
                                                "/iterations:1/repeats:20");
    const double scan =
        medianMs(reporter, "BM_KnnScan/" + std::to_string(n) + "/iterations:1/repeats:20");
    if (store > 0 && scan > 0)
      std::printf("knn k=30 over %ld vectors: store %.2f ms, brute-force scan %.2f ms, ratio %.2f"
                  " (aim <= 1.2 at 100000)\n",
                  n, store, scan, store / scan);
  }
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("load average %.2f %.2f %.2f (a shared machine: other work runs beside)\n", load[0],
              load[1], load[2]);
  const auto ms = [&](const std::string& run) {
    return medianMs(reporter, run + "/iterations:1/repeats:3/real_time");
  };
  for (const long busy : {0L, 8L}) {
    const std::string b = std::to_string(busy);
    const double one = ms("BM_EmbedOnePerDecode/1/" + b);
    if (one <= 0) continue;
    std::printf(
        "\nembedding, %ld busy processes beside it (baseline: 1 thread, 1 piece per "
        "decode, %.1f pieces/s)\n",
        busy, kPiecesPerRun * 1000.0 / one);
    const auto row = [&](const char* label, double t, const char* aim) {
      if (t <= 0) return;
      std::printf("  %-48s %6.1f pieces/s  x%.2f of 1 thread%s\n", label,
                  kPiecesPerRun * 1000.0 / t, one / t, aim);
    };
    row("app: free cores, several pieces per decode", ms("BM_EmbedApp/" + b),
        busy == 0 ? " (aim >= 2.5)" : " (aim >= 1)");
    row("free cores, 1 piece per decode", ms("BM_EmbedOnePerDecode/0/" + b), "");
    row("4 threads, 1 piece per decode (the old setting)", ms("BM_EmbedOnePerDecode/4/" + b), "");
  }
  benchmark::Shutdown();
  return 0;
}
