// Crawl throughput of a Dropbox account against the imitation Dropbox on 127.0.0.1: 10,000
// listed files in pages of 2,000, of which 1,000 small text files are downloaded, parsed and
// indexed into fresh stores. Prints listed files per second on the first pass and on an
// unchanged second pass, and the peak resident size, beside a baseline measured in the same
// run: a bare loop of the same blocking requests over the same replies (every page, then every
// download), with nothing parsed, compared or stored.
//
// The embedder of those rows is the tests' fixture: bge-base's vocabulary and width on one
// layer with a feed-forward of 256, where the shipped model (bge-base) has 12 layers and a
// feed-forward of 3,072; its ratios are those of a toy model. Two more rows:
// - a re-crawl of the 1,000 files, every one of them changed, into stores already holding
//   100,000 vectors, beside the first crawl of the same files into the same stores: removing
//   a changed file's vectors must cost what the file held, not what the store holds;
// - a first crawl of 100 of the text files with a model of the shipped model's full shape
//   (random weights, 4-bit k-quants), beside the embedding of the same texts alone.
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchData.h"
#include "bench/CrawlWorld.h"
#include "bench/FixtureEmbedder.h"
#include "bench/MemorySecrets.h"
#include "bench/RunFigures.h"
#include "connectors/dropbox/DropboxProvider.h"
#include "core/ServiceRegistry.h"
#include "inference/LLModelHandler.h"
#include "platform/SqliteVec.h"
#include "runtime/Analytics.h"
#include "runtime/Clock.h"
#include "storage/KeywordIndexer.h"
#include "storage/SqlStore.h"
#include "sync/AlertRaiser.h"
#include "tests/dropbox/FakeDropbox.h"
#include "tests/fixtures/GgufModelMaker.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

using bench::loadAverage;
using bench::peakRssMiB;
using bench::secondsSince;
using bench::Steady;
constexpr int kListed = 10'000;
constexpr int kDownloaded = 1'000;
constexpr const char* kAccount = "5E2B8C1D-7A3F-4B6E-9C0D-1F2E3A4B5C6D";

// `listed` files, one in ten a text file to download; `edition` changes every text and
// revision, as an edit of every file would.
std::vector<dropbox::test::FakeFile> listing(int listed = kListed, int edition = 0) {
  static const char* const kWords[] = {"harvest", "lantern", "meadow", "orchard", "river",
                                       "quarter", "report",  "garden", "winter",  "budget"};
  std::mt19937 rng(7 + static_cast<unsigned>(edition));
  std::vector<dropbox::test::FakeFile> files;
  for (int i = 0; i < listed; ++i) {
    dropbox::test::FakeFile f;
    f.id = "id:" + std::to_string(i);
    const bool text = i % (kListed / kDownloaded) == 0;
    f.name = "file" + std::to_string(i) + (text ? ".txt" : ".zip");
    f.pathLower = "/bench/" + f.name;
    f.rev = "r";
    f.rev += std::to_string(i);
    if (edition != 0) f.rev += "e" + std::to_string(edition);
    if (text) {
      for (int w = 0; w < 60; ++w) f.content += std::string(w ? " " : "") + kWords[rng() % 10];
    }
    f.size = text ? f.content.size() : 4096;
    files.push_back(std::move(f));
  }
  return files;
}

// The same requests the crawl makes, one after another, with nothing done to the replies.
double bareFetchLoop(dropbox::test::FakeDropbox& server) {
  const auto start = Steady::now();
  NetworkBuilder b;
  b.url = server.baseURL();
  b.authorizationKey = "Bearer " + server.accessToken;
  const auto task = b.build();
  std::string cursor;
  std::vector<std::string> revs;
  for (;;) {
    auto request =
        task.request(cursor.empty() ? "/2/files/list_folder" : "/2/files/list_folder/continue",
                     RequestMethod::post);
    request.bodyString = cursor.empty() ? R"({"path": "", "recursive": true})"
                                        : nlohmann::json{{"cursor", cursor}}.dump();
    const auto reply = requestAndWait(request);
    if (!reply.succeeded()) return -1;
    const auto page = nlohmann::json::parse(reply.reply->body);
    for (const auto& e : page["entries"])
      if (e["name"].get<std::string>().ends_with(".txt")) revs.push_back(e["rev"]);
    if (!page["has_more"].get<bool>()) break;
    cursor = page["cursor"];
  }
  for (const auto& rev : revs) {
    auto request = task.request("/2/files/download", RequestMethod::post);
    request.contentTypeValue = "application/octet-stream";
    request.valuesAdditional.push_back({{"Dropbox-API-Arg", "{\"path\":\"rev:" + rev + "\"}"}});
    if (!requestAndWait(request).succeeded()) return -1;
  }
  return secondsSince(start);
}

// `count` random vectors of the store's width under identifiers 1 to count, in one
// transaction through a connection of its own, before the handler reads the largest.
void prefillVectors(const std::filesystem::path& file, int count) {
  (void)platform::registerSqliteVec();
  { EmbeddingsStore create(file); }
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO Embeddings(id, embedding) VALUES (?, ?)", -1, &insert,
                     nullptr);
  std::mt19937 rng(42);
  std::normal_distribution<float> normal;
  std::vector<float> v(EmbeddingsStore::kEmbeddingDimensions);
  for (int i = 1; i <= count; ++i) {
    for (auto& x : v) x = normal(rng);
    sqlite3_bind_int64(insert, 1, i);
    sqlite3_bind_blob(insert, 2, v.data(), static_cast<int>(v.size() * sizeof(float)),
                      SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// `folder`, made, with `prefilled` vectors in its vector store before any handler opens it.
const std::filesystem::path& preparedFolder(const std::filesystem::path& folder, int prefilled) {
  std::filesystem::create_directories(folder);
  if (prefilled > 0) prefillVectors(folder / "vectors.db", prefilled);
  return folder;
}

// One linked account with its own stores, settings and provider over the imitation Dropbox.
struct Crawler {
  Crawler(const std::filesystem::path& folder, const std::filesystem::path& model,
          dropbox::test::FakeDropbox& server, int prefilled)
      : world(preparedFolder(folder, prefilled), 1'800'000'000.0, model) {
    Service service;
    service.id = *Uuid::parse(kAccount);
    service.serviceDisplayName = "bench@example.com";
    service.serviceCode = 2;
    world.registry.editServices([&](std::vector<Service>& list) { list.push_back(service); });
    world.keychain.saveToken(std::string_view(server.userID), kAccount);
    dropbox::DropboxTokens{server.accessToken, server.refreshToken}.save(world.keychain,
                                                                         server.userID);
    dropbox::DropboxConfiguration c;
    c.appKey = "abcdefghijklmno";
    c.authHost = c.apiHost = c.contentHost = server.baseURL();
    auto options = world.providerOptions<dropbox::DropboxProvider::Options>();
    options.configuration = c;
    provider = std::make_unique<dropbox::DropboxProvider>(world.store, world.handler, options);
  }
  double pass() { return world.pass(*provider); }
  std::size_t indexed() const {
    return world.store->queryStrings("SELECT id FROM DropboxFile WHERE status = 2").size();
  }

  bench::CrawlWorld world;
  std::unique_ptr<dropbox::DropboxProvider> provider;
};

// The deletes of three stored vectors at the store's size: as one list (what vec0 reads by
// scanning every vector) and as the store deletes them, one identifier at a time.
std::pair<double, double> deleteForms(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  const auto time = [&](const char* sql) {
    const auto start = Steady::now();
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    return secondsSince(start) * 1000;
  };
  const double list = time("DELETE FROM Embeddings WHERE id IN (11, 12, 13)");
  const double each = time(
      "BEGIN; DELETE FROM Embeddings WHERE id = 21; DELETE FROM Embeddings WHERE id = 22; "
      "DELETE FROM Embeddings WHERE id = 23; COMMIT");
  sqlite3_close(db);
  return {list, each};
}

int run() {
  test::TempDir dir;
  const auto fixture = dir / "embedder.gguf";
  if (!bench::writeFixtureEmbedder(fixture, QUILLFERN_BENCH_VOCAB_DIR)) return 1;
  const auto fullShape = bench::bgeBaseModel(QUILLFERN_BENCH_VOCAB_DIR);
  std::printf("nproc %u, load average at the start %s\n",
              std::max(1u, std::thread::hardware_concurrency()), loadAverage().c_str());

  dropbox::test::FakeDropbox server;
  server.setFiles(listing());
  const double bare = bareFetchLoop(server);
  if (bare < 0) {
    std::fprintf(stderr, "the bare fetch loop failed\n");
    return 1;
  }
  const long rssBefore = peakRssMiB();
  bool complete = true;
  {
    Crawler crawler(dir / "fixture", fixture, server, 0);
    const double first = crawler.pass();
    const auto indexed = crawler.indexed();
    const double unchanged = crawler.pass();
    complete = complete && indexed == static_cast<std::size_t>(kDownloaded);
    std::printf(
        "Dropbox crawl, fixture embedder (1 layer, feed-forward 256): %d listed files in pages "
        "of %zu, %d text downloads (%zu indexed)\n",
        kListed, server.pageSize, kDownloaded, indexed);
    std::printf("  bare fetch loop     %8.2f s  %9.0f files/s\n", bare, kListed / bare);
    std::printf("  first pass          %8.2f s  %9.0f files/s  ratio to bare %.2f\n", first,
                kListed / first, first / bare);
    std::printf("  unchanged pass      %8.2f s  %9.0f files/s  ratio to bare %.2f\n", unchanged,
                kListed / unchanged, unchanged / bare);
    std::printf("  peak RSS            %ld MiB (%ld MiB after the bare loop)\n", peakRssMiB(),
                rssBefore);
    std::printf("  %s\n", bench::kFixtureEmbedderNote);
  }
  {
    constexpr int kStored = 100'000;
    Crawler crawler(dir / "stored", fixture, server, kStored);
    const double first = crawler.pass();
    server.setFiles(listing(kListed, 1));
    const double changed = crawler.pass();
    const auto [list, each] = deleteForms(dir / "stored" / "vectors.db");
    const auto vectors = crawler.world.store->queryStrings("SELECT count(*) FROM Indexing");
    std::printf(
        "Dropbox re-crawl at %d stored vectors, fixture embedder: the same %d text files "
        "first, then every one changed (%s pieces stored after it, load %s)\n",
        kStored, kDownloaded, vectors.empty() ? "?" : vectors.front().c_str(),
        loadAverage().c_str());
    std::printf("  first crawl         %8.2f s\n", first);
    std::printf("  changed files       %8.2f s  ratio to the first crawl %.2f (aim: at most 2)\n",
                changed, changed / first);
    std::printf(
        "  three vectors deleted at this size: as one IN list %.2f ms, one by one %.2f ms\n",
        list, each);
    server.setFiles(listing());
  }
  {
    // The full shape on a tenth of the listing: 100 text files.
    constexpr int kSmall = kListed / 10;
    server.setFiles(listing(kSmall));
    const double bareSmall = bareFetchLoop(server);
    Crawler crawler(dir / "full", fullShape, server, 0);
    const double first = crawler.pass();
    const auto indexed = crawler.indexed();
    complete = complete && indexed == static_cast<std::size_t>(kSmall / (kListed / kDownloaded));
    bench::printBesideEmbeddingAlone("Dropbox crawl, " + std::to_string(kSmall) +
                                         " listed files, " + std::to_string(indexed) +
                                         " text downloads indexed",
                                     crawler.world, fullShape, dir / "alone", bareSmall, first);
  }
  return complete ? 0 : 1;
}

}  // namespace
}  // namespace quillfern

int main() { return quillfern::run(); }
