// The Box connector's first pass, in two parts:
// - a crawl of one account against the imitation Box on 127.0.0.1: 10,000 files listed in
//   folder pages of 1,000, of which 1,000 small text files are downloaded, parsed and indexed
//   into fresh stores (the fixture embedder), beside a bare loop of the same blocking requests
//   over the same replies (the token refresh, every page, then every download) with nothing
//   parsed, compared or stored; then an unchanged second pass beside the bare pages; then a
//   first pass over a tenth of the listing with a model of the shipped model's full shape
//   (random weights, 4-bit k-quants), beside the embedding of the same texts alone;
// - the pending-file lookups of the fetch loop over a first pass of 5,000, 10,000 and 20,000
//   pending files, in a fresh store each. The loop runs as in a crawl, with each fetch reduced
//   to what the loop itself writes (the row's status), so that the lookups' time can be set
//   beside the loop's own. Prints, for the keyset lookups the connector makes (one query per
//   batch from a cursor) and for the baseline of the same run (the first pending rows asked for
//   again at every step, LIMIT tried+1), the lookups' seconds, their ratio to the loop's
//   writes, and microseconds per file: constant per file when the lookups are linear.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bench/BenchData.h"
#include "bench/CrawlWorld.h"
#include "bench/FixtureEmbedder.h"
#include "bench/MemorySecrets.h"
#include "bench/RunFigures.h"
#include "connectors/box/BoxPendingFiles.h"
#include "connectors/box/BoxProvider.h"
#include "core/ServiceRegistry.h"
#include "inference/LLModelHandler.h"
#include "runtime/Analytics.h"
#include "runtime/Clock.h"
#include "runtime/Keychain.h"
#include "storage/KeywordIndexer.h"
#include "storage/SqlStore.h"
#include "sync/AlertRaiser.h"
#include "sync/FetchLoop.h"
#include "sync/RequestAndWait.h"
#include "tests/box/FakeBox.h"
#include "tests/fixtures/GgufModelMaker.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

using bench::peakRssMiB;
using bench::secondsSince;
using bench::Steady;
constexpr const char* kAccount = "5E3B1C2D-4A6F-4B8E-9C0D-1E2F3A4B5C6D";

struct Run {
  double lookups = 0;  // seconds spent finding the next pending file
  double writes = 0;   // seconds the loop spent on the files themselves
  std::size_t fetched = 0;
};

using Lookup = std::function<std::optional<std::string>(const std::unordered_set<std::string>&)>;

Run runLoop(SqlStore& store, const Lookup& next) {
  Run run;
  FetchLoop loop;
  FetchLoop::Source source;
  source.key = "Box:bench";
  source.nextPending = [&](const std::unordered_set<std::string>& tried) {
    const auto start = Steady::now();
    auto id = next(tried);
    run.lookups += std::chrono::duration<double>(Steady::now() - start).count();
    return id;
  };
  source.fetch = [&](const std::string& id) {
    const auto start = Steady::now();
    store.setStatus(box::BoxProvider::kProviderName, kAccount, id, 0, box::BoxProvider::kIndexed);
    ++run.fetched;
    run.writes += std::chrono::duration<double>(Steady::now() - start).count();
    return FetchOutcome::fetched;
  };
  loop.run(source);
  return run;
}

std::shared_ptr<SqlStore> pendingStore(const test::TempDir& dir, int files) {
  auto store = *SqlStore::open(dir / ("box-" + std::to_string(files) + ".db"));
  store->execute("BEGIN");
  for (int i = 0; i < files; ++i) {
    store->upsertBoxFile({std::string("f").append(std::to_string(i)), kAccount, "file.txt", "sha",
                          box::BoxProvider::kPending, 1'800'000'000.0, false});
  }
  store->execute("COMMIT");
  return store;
}

constexpr int kListed = 10'000;
constexpr int kDownloaded = 1'000;
constexpr std::size_t kPageLimit = 1000;
constexpr const char* kFields =
    "id,type,name,size,modified_at,item_status,shared_link,file_version";

// The listing and the text files' contents, one in ten listed files a text file.
struct Listing {
  std::vector<Json> items;
  std::vector<std::pair<std::string, std::string>> texts;  // id, content
};

Listing listing(int listed = kListed) {
  static const char* const kWords[] = {"harvest", "lantern", "meadow", "orchard", "river",
                                       "quarter", "report",  "garden", "winter",  "budget"};
  std::mt19937 rng(7);
  Listing out;
  for (int i = 0; i < listed; ++i) {
    const std::string id = std::to_string(100000 + i);
    const bool text = i % (kListed / kDownloaded) == 0;
    std::string content;
    if (text) {
      for (int w = 0; w < 60; ++w) content += std::string(w ? " " : "") + kWords[rng() % 10];
      out.texts.emplace_back(id, content);
    }
    out.items.push_back(box::test::fileItem(
        id, "file" + std::to_string(i) + (text ? ".txt" : ".zip"),
        static_cast<std::int64_t>(text ? content.size() : 4096), "sha-" + id));
  }
  return out;
}

// The crawl's requests one after another, nothing done with the replies: seconds, or -1.
double bareFetchLoop(box::test::FakeBox& server, const std::string& refreshToken,
                     const Listing& files, bool downloads) {
  const auto start = Steady::now();
  NetworkBuilder b;
  b.url = server.baseURL();
  const auto task = b.build();
  auto token = task.request(box::BoxProvider::kTokenPath, RequestMethod::post);
  token.contentTypeValue = "application/x-www-form-urlencoded";
  token.bodyString = "grant_type=refresh_token&refresh_token=" + refreshToken;
  const auto refreshed = requestAndWait(token);
  if (!refreshed.succeeded()) return -1;
  const std::string access =
      Json::parse(refreshed.reply->body).value("access_token", std::string());
  for (std::size_t offset = 0; offset < files.items.size(); offset += kPageLimit) {
    auto page = task.request("/2.0/folders/0/items?fields=" + std::string(kFields) +
                                 "&limit=" + std::to_string(kPageLimit) +
                                 "&offset=" + std::to_string(offset),
                             RequestMethod::get);
    page.authorizationKey = "Bearer " + access;
    const auto reply = requestAndWait(page);
    if (!reply.succeeded()) return -1;
    if (Json::parse(reply.reply->body).value("entries", Json::array()).empty()) return -1;
  }
  for (const auto& [id, content] : downloads ? files.texts : decltype(files.texts){}) {
    auto request = task.request("/2.0/files/" + id + "/content", RequestMethod::get);
    request.authorizationKey = "Bearer " + access;
    if (!requestAndWait(request).succeeded()) return -1;
  }
  return secondsSince(start);
}

// One linked account with fresh stores in `folder` and its provider over the imitation Box,
// embedding with `model`.
struct Crawler {
  Crawler(const std::filesystem::path& folder, const std::filesystem::path& model,
          box::test::FakeBox& server)
      : world(folder, 1'800'000'000.0, model) {
    Service service;
    service.id = *Uuid::parse(kAccount);
    service.serviceDisplayName = "bench@example.com";
    service.serviceCode = box::BoxProvider::kServiceCode;
    service.configuredSources = {0};
    world.registry.editServices([&](std::vector<Service>& list) { list.push_back(service); });
    world.keychain.saveToken(std::string_view(server.grantRefreshToken()), kAccount);

    box::BoxConfiguration c;
    c.apiHost = c.accountHost = server.baseURL();
    c.clientId = "abcdefghijklmnopqrstuvwxyz012345";
    c.clientSecret = "ABCDEFGHIJKLMNOPQRSTUVWXyz012345";
    c.websiteAddress = "https://maker.example";
    auto options = world.providerOptions<box::BoxProvider::Options>();
    options.configuration = c;
    options.toMain = [](MainTask task) { task(); };
    provider = std::make_unique<box::BoxProvider>(world.store, world.handler, std::move(options));
  }
  double pass() { return world.pass(*provider); }
  std::size_t indexed() const {
    return world.store
        ->queryStrings("SELECT id FROM BoxFile WHERE status = ?", {box::BoxProvider::kIndexed})
        .size();
  }

  bench::CrawlWorld world;
  std::unique_ptr<box::BoxProvider> provider;
};

// A server holding `files`.
void serve(box::test::FakeBox& server, const Listing& files) {
  server.folder("0", files.items);
  for (const auto& [id, content] : files.texts) server.content(id, content);
}

int crawlRun(const test::TempDir& dir) {
  const auto model = dir / "embedder.gguf";
  if (!bench::writeFixtureEmbedder(model, QUILLFERN_BENCH_VOCAB_DIR)) return 1;
  box::test::FakeBox server;
  const auto files = listing();
  serve(server, files);
  const double bare = bareFetchLoop(server, server.grantRefreshToken(), files, true);
  const double barePages = bareFetchLoop(server, server.grantRefreshToken(), files, false);
  if (bare < 0 || barePages < 0) {
    std::fprintf(stderr, "the bare fetch loop failed\n");
    return 1;
  }
  const long rssBefore = peakRssMiB();

  std::size_t indexed = 0;
  {
    Crawler crawler(dir / "fixture", model, server);
    const double first = crawler.pass();
    indexed = crawler.indexed();
    const double unchanged = crawler.pass();

    std::printf(
        "Box crawl: %d listed files in pages of %zu, %d text downloads (%zu indexed); nproc %u, "
        "load %s\n",
        kListed, kPageLimit, kDownloaded, indexed,
        std::max(1u, std::thread::hardware_concurrency()), bench::loadAverage().c_str());
    std::printf("  bare fetch loop     %8.2f s  %9.0f files/s\n", bare, kListed / bare);
    std::printf("  bare pages          %8.2f s  %9.0f files/s\n", barePages, kListed / barePages);
    std::printf("  first pass          %8.2f s  %9.0f files/s  ratio to bare %.2f\n", first,
                kListed / first, first / bare);
    std::printf("  unchanged pass      %8.2f s  %9.0f files/s  ratio to bare pages %.2f\n",
                unchanged, kListed / unchanged, unchanged / barePages);
    std::printf("  peak RSS            %ld MiB (%ld MiB after the bare loops)\n", peakRssMiB(),
                rssBefore);
    std::printf("  %s\n", bench::kFixtureEmbedderNote);
  }
  std::fflush(stdout);

  // The full shape on a tenth of the listing: 100 text files.
  constexpr int kSmall = kListed / 10;
  const auto fullShape = bench::bgeBaseModel(QUILLFERN_BENCH_VOCAB_DIR);
  box::test::FakeBox small;
  const auto smallFiles = listing(kSmall);
  serve(small, smallFiles);
  const double bareSmall = bareFetchLoop(small, small.grantRefreshToken(), smallFiles, true);
  Crawler crawler(dir / "full", fullShape, small);
  const double first = crawler.pass();
  const auto smallIndexed = crawler.indexed();
  bench::printBesideEmbeddingAlone("Box crawl, " + std::to_string(kSmall) + " listed files, " +
                                       std::to_string(smallIndexed) + " text downloads indexed",
                                   crawler.world, fullShape, dir / "alone", bareSmall, first);
  const bool complete = indexed == static_cast<std::size_t>(kDownloaded) &&
                        smallIndexed == smallFiles.texts.size() && bareSmall >= 0;
  return complete ? 0 : 1;
}

int run() {
  test::TempDir dir;
  const int crawled = crawlRun(dir);
  std::fflush(stdout);
  std::printf("Box fetch loop, pending-file lookups beside the loop's own writes\n");
  std::printf("  %-8s %6s %10s %10s %8s %12s\n", "lookup", "files", "lookups s", "writes s",
              "ratio", "us per file");
  bool ok = true;
  for (const int files : {5'000, 10'000, 20'000}) {
    for (const bool keyset : {true, false}) {
      // The baseline is quadratic: at 20,000 files it reads some 200 million rows.
      if (!keyset && files > 10'000) continue;
      auto store = pendingStore(dir, files);
      box::BoxPendingFiles pending(*store, kAccount, box::BoxProvider::kPending);
      const Lookup next =
          keyset ? Lookup([&](const std::unordered_set<std::string>& tried) {
            return pending.next(tried);
          })
                 : Lookup([&](const std::unordered_set<std::string>& tried) {
                     const auto ids = store->queryStrings(
                         "SELECT id FROM BoxFile WHERE account = ? AND status = ? ORDER BY rowid "
                         "LIMIT ?",
                         {std::string(kAccount), box::BoxProvider::kPending,
                          static_cast<std::int64_t>(tried.size() + 1)});
                     for (const auto& id : ids)
                       if (!tried.contains(id)) return std::optional<std::string>(id);
                     return std::optional<std::string>();
                   });
      const auto r = runLoop(*store, next);
      ok = ok && r.fetched == static_cast<std::size_t>(files);
      std::printf("  %-8s %6d %10.3f %10.3f %8.2f %12.2f\n", keyset ? "keyset" : "baseline", files,
                  r.lookups, r.writes, r.lookups / r.writes, 1e6 * r.lookups / files);
    }
  }
  return ok && crawled == 0 ? 0 : 1;
}

}  // namespace
}  // namespace quillfern

int main() { return quillfern::run(); }
