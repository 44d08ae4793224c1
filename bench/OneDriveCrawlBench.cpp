// Crawl throughput of the OneDrive file source against the imitation Graph on 127.0.0.1: one
// drive of 100 folders holding 100 small text files each, in pages of 50 (every folder, the
// drive's root too, takes two pages), downloaded, parsed and indexed with the fixture embedding
// model into fresh stores. Prints files per second on the first pass and on an unchanged second
// pass beside baselines measured in the same run: bare loops of the same blocking requests over
// the same replies, each page fetched and decoded as JSON (and, for the first pass, every file
// downloaded), with nothing compared or stored. First, the pending-row lookups of the fetch
// loop over 5,000 to 20,000 pending rows, as their share of the loop's time (no network), and
// the lookup they replaced on fewer rows. QUILLFERN_BENCH_WITHOUT_EMBEDDING=1 runs the passes
// without the embedding model (keywords only), which shows what the pass costs beside it.
// Then a first pass over a hundredth of the drive with a model of the shipped model's full
// shape (random weights, 4-bit k-quants), beside the embedding of the same texts alone.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "bench/BenchData.h"
#include "bench/CrawlWorld.h"
#include "bench/FixtureEmbedder.h"
#include "bench/MemorySecrets.h"
#include "bench/RunFigures.h"
#include "connectors/microsoft/MicrosoftProvider.h"
#include "connectors/microsoft/PendingRows.h"
#include "core/ServiceRegistry.h"
#include "inference/LLModelHandler.h"
#include "runtime/Analytics.h"
#include "runtime/Clock.h"
#include "runtime/UrlHelpers.h"
#include "storage/KeywordIndexer.h"
#include "storage/SqlStore.h"
#include "sync/AlertRaiser.h"
#include "sync/FetchLoop.h"
#include "sync/RequestAndWait.h"
#include "tests/fixtures/GgufModelMaker.h"
#include "tests/fixtures/RecordingHttpServer.h"
#include "tests/fixtures/TempDir.h"
#include "tests/microsoft/FakeGraph.h"

namespace quillfern {
namespace {

using bench::peakRssMiB;
using bench::secondsSince;
using bench::Steady;
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;
constexpr int kFiles = kFolders * kFilesPerFolder;
constexpr const char* kAccount = "7C1E2D3F-4A5B-4C6D-8E9F-0A1B2C3D4E5F";
constexpr const char* kDrive = "b!bench";

// `folders` folders of `filesPerFolder` text files each.
std::vector<microsoft::test::FakeDriveItem> tree(int folders = kFolders,
                                                 int filesPerFolder = kFilesPerFolder) {
  static const char* const kWords[] = {"harvest", "lantern", "meadow", "orchard", "river",
                                       "quarter", "report",  "garden", "winter",  "budget"};
  std::vector<microsoft::test::FakeDriveItem> items;
  for (int f = 0; f < folders; ++f) {
    microsoft::test::FakeDriveItem folder;
    folder.id = "folder-" + std::to_string(f);
    folder.name = folder.id;
    folder.folder = true;
    items.push_back(folder);
    for (int i = 0; i < filesPerFolder; ++i) {
      microsoft::test::FakeDriveItem file;
      file.id = folder.id + "-file-" + std::to_string(i);
      file.name = file.id + ".txt";
      file.parent = folder.id;
      file.content.clear();
      for (int w = 0; w < 40; ++w) {
        file.content += std::string(w ? " " : "") + kWords[(f * 7 + i * 3 + w * w) % 10];
      }
      items.push_back(std::move(file));
    }
  }
  return items;
}

struct BareRun {
  double seconds = -1;
  std::size_t pages = 0;
};

// The requests of the walk, one after another, each page decoded and nothing else done; with
// `downloads`, every listed file is fetched too.
BareRun bareLoop(const std::string& base, bool downloads) {
  const auto start = Steady::now();
  NetworkBuilder b;
  b.url = base;
  b.authorizationKey = "Bearer at-bench";
  const auto task = b.build();
  NetworkBuilder d;
  const std::string fields =
      "?id,size,name,lastModifiedDateTime,createdBy,file,folder,content.downloadUrl,webUrl";
  std::deque<std::string> folders{"root"};
  std::vector<std::string> addresses;
  BareRun run;
  while (!folders.empty()) {
    std::string path =
        std::string("/v1.0/drives/") + kDrive + "/items/" + folders.front() + "/children" + fields;
    folders.pop_front();
    while (!path.empty()) {
      const auto reply = requestAndWait(task.request(path, RequestMethod::get));
      if (!reply.succeeded()) return {};
      ++run.pages;
      const auto page = Json::parse(reply.reply->body);
      for (const auto& item : page["value"]) {
        if (item.contains("folder")) {
          folders.push_back(item["id"]);
        } else if (item.contains("@microsoft.graph.downloadUrl")) {
          addresses.push_back(item["@microsoft.graph.downloadUrl"]);
        }
      }
      path = page.contains("@odata.nextLink")
                 ? urlPathAndQuery(page["@odata.nextLink"].get<std::string>()).value_or("")
                 : std::string();
    }
  }
  if (downloads) {
    for (const auto& address : addresses) {
      d.url = address;
      if (!requestAndWait(d.build().request("", RequestMethod::get)).succeeded()) return {};
    }
  }
  run.seconds = secondsSince(start);
  return run;
}

// ---- Pending-row lookups of the fetch loop

// The lookup of the next pending row as every step of the loop once made it: all the pending
// rows read again, the first untried one taken.
std::optional<std::string> rereadAll(SqlStore& store,
                                     const std::unordered_set<std::string>& tried) {
  for (auto& id : store.queryStrings(
           "SELECT id FROM MicrosoftFile WHERE account = ? AND status = ? ORDER BY id",
           {std::string(kAccount), std::int64_t{1}})) {
    if (!tried.contains(id)) return id;
  }
  return std::nullopt;
}

struct LoopRun {
  double lookups = 0;  // seconds spent finding the next pending row
  double loop = 0;     // seconds of the whole fetch loop, lookups included
  std::size_t fetched = 0;
};

// A fetch loop over `pending` rows of one account (beside a tenth as many of another), each
// fetch marking its row indexed: the database work of a first pass without the network.
LoopRun pendingLoop(std::size_t pending, bool keyset) {
  test::TempDir dir;
  auto store = *SqlStore::open(dir / "quillfern.db");
  const auto fill = [&](const std::string& account, std::size_t count) {
    store->execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO MicrosoftFile(id, name, account, mimetype, downloadUrl, webLink, modified, "
        "createdBy, status, recrawl) SELECT printf('01%07d-file', i), 'f.txt', ?, 'text/plain', "
        "'', '', 0, '', 1, 0 FROM n",
        {static_cast<std::int64_t>(count), account});
  };
  fill(kAccount, pending);
  fill("00000000-0000-4000-8000-000000000000", pending / 10);

  LoopRun run;
  microsoft::PendingRows rows(*store, "MicrosoftFile", kAccount, 1);
  FetchLoop loop;
  FetchLoop::Source source;
  source.key = "bench";
  source.nextPending = [&](const std::unordered_set<std::string>& tried) {
    const auto start = Steady::now();
    auto next = keyset ? rows.next(tried) : rereadAll(*store, tried);
    run.lookups += secondsSince(start);
    return next;
  };
  source.fetch = [&](const std::string& id) {
    store->setStatus("Microsoft", kAccount, id, 1, 2);
    ++run.fetched;
    return FetchOutcome::fetched;
  };
  const auto start = Steady::now();
  loop.run(source);
  run.loop = secondsSince(start);
  return run;
}

void pendingLookups() {
  std::printf("Pending-row lookups of a first pass (one keyset query per %zu rows)\n",
              microsoft::PendingRows::kBatch);
  std::printf("  %-22s %8s %10s %10s %12s %10s\n", "", "pending", "lookups s", "loop s",
              "us per item", "lookups/loop");
  for (const std::size_t n : {5'000, 10'000, 20'000}) {
    const auto r = pendingLoop(n, true);
    std::printf("  %-22s %8zu %10.3f %10.3f %12.2f %10.3f\n", "keyset", r.fetched, r.lookups,
                r.loop, 1e6 * r.lookups / static_cast<double>(r.fetched), r.lookups / r.loop);
  }
  // The lookup it replaces, on fewer rows: its cost per item grows with the rows left.
  for (const std::size_t n : {1'000, 2'000, 4'000}) {
    const auto r = pendingLoop(n, false);
    std::printf("  %-22s %8zu %10.3f %10.3f %12.2f %10.3f\n", "every row again (old)", r.fetched,
                r.lookups, r.loop, 1e6 * r.lookups / static_cast<double>(r.fetched),
                r.lookups / r.loop);
  }
}

// The account linked, with fresh stores in `folder` and its provider over the imitation Graph
// at `base`, embedding with `model` (keywords only without one).
struct Crawler {
  Crawler(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& model,
          const std::string& base)
      // Two days after the files' modification time, so that the first pass takes them all.
      : world(folder, 1'717'408'800.0, model) {
    microsoft::MicrosoftConfiguration c;
    c.signInAddress = c.graphAddress = base;
    c.clientId = "6731de76-14a6-49ae-97bc-6eba6914391e";
    c.legacyClientId = "1b6b4b53-2c3d-4e5f-8a9b-0c1d2e3f4a5b";
    auto options = world.providerOptions<microsoft::MicrosoftProvider::Options>();
    options.configuration = c;
    options.redirectUri = "msauth.bench://auth";
    provider = std::make_unique<microsoft::MicrosoftProvider>(world.store, world.handler, options);

    Service service;
    service.id = *Uuid::parse(kAccount);
    service.serviceDisplayName = "bench@contoso.com";
    service.serviceCode = 4;
    service.configuredSources = {1};
    world.registry.editServices([&](std::vector<Service>& list) { list.push_back(service); });
    linked = provider->applicationContext()->storeAccount(
        provider->tokenItemName(kAccount), service.serviceDisplayName,
        {service.serviceDisplayName, "at-bench", "rt-bench", 30 * 86400});
    if (!linked) std::fprintf(stderr, "the account could not be stored\n");
  }
  double pass() { return world.pass(*provider); }
  std::size_t indexed() const {
    return world.store->queryStrings("SELECT id FROM MicrosoftFile WHERE status = 2").size();
  }

  bench::CrawlWorld world;
  std::unique_ptr<microsoft::MicrosoftProvider> provider;
  bool linked = false;
};

int run(bool lookupsOnly) {
  pendingLookups();
  std::fflush(stdout);
  if (lookupsOnly) return 0;
  test::TempDir dir;
  const auto model = dir / "embedder.gguf";
  if (!bench::writeFixtureEmbedder(model, QUILLFERN_BENCH_VOCAB_DIR)) return 1;

  test::RecordingHttpServer server;
  microsoft::test::FakeGraph graph(server);
  graph.pageSize = 50;
  graph.drives = {{kDrive, "business", tree()}};

  const auto barePages = bareLoop(server.baseURL(), false);
  const auto bareAll = bareLoop(server.baseURL(), true);
  if (barePages.seconds < 0 || bareAll.seconds < 0) {
    std::fprintf(stderr, "the bare fetch loop failed\n");
    return 1;
  }
  const long rssBefore = peakRssMiB();

  // Without the model the pass indexes keywords only: what it costs beside embedding.
  const char* bare = std::getenv("QUILLFERN_BENCH_WITHOUT_EMBEDDING");
  const bool withoutEmbedding = bare != nullptr && std::string_view(bare) == "1";
  std::size_t indexed = 0;
  {
    Crawler crawler(dir / "fixture", withoutEmbedding ? std::nullopt : std::optional(model),
                    server.baseURL());
    if (!crawler.linked) return 1;
    const double first = crawler.pass();
    indexed = crawler.indexed();
    const double unchanged = crawler.pass();

    std::printf(
        "OneDrive crawl: %d folders x %d text files, pages of %zu (%zu pages), %zu indexed%s; "
        "load %s\n",
        kFolders, kFilesPerFolder, graph.pageSize, barePages.pages, indexed,
        withoutEmbedding ? ", without the embedding model" : "", bench::loadAverage().c_str());
    std::printf("  bare pages            %8.2f s  %9.0f files/s\n", barePages.seconds,
                kFiles / barePages.seconds);
    std::printf("  bare pages+downloads  %8.2f s  %9.0f files/s\n", bareAll.seconds,
                kFiles / bareAll.seconds);
    std::printf(
        "  first pass            %8.2f s  %9.0f files/s  ratio to bare pages+downloads %.2f\n",
        first, kFiles / first, first / bareAll.seconds);
    std::printf("  unchanged pass        %8.2f s  %9.0f files/s  ratio to bare pages %.2f\n",
                unchanged, kFiles / unchanged, unchanged / barePages.seconds);
    std::printf("  peak RSS              %ld MiB (%ld MiB after the bare loops)\n", peakRssMiB(),
                rssBefore);
    if (!withoutEmbedding) std::printf("  %s\n", bench::kFixtureEmbedderNote);
  }
  bool complete = indexed == static_cast<std::size_t>(kFiles);
  if (withoutEmbedding) return complete ? 0 : 1;
  std::fflush(stdout);

  // The full shape on a hundredth of the drive: 10 folders of 10 files.
  constexpr int kSmallFolders = 10;
  constexpr int kSmallFiles = 10;
  const auto fullShape = bench::bgeBaseModel(QUILLFERN_BENCH_VOCAB_DIR);
  graph.drives = {{kDrive, "business", tree(kSmallFolders, kSmallFiles)}};
  const auto bareSmall = bareLoop(server.baseURL(), true);
  Crawler crawler(dir / "full", fullShape, server.baseURL());
  if (!crawler.linked) return 1;
  const double first = crawler.pass();
  const auto smallIndexed = crawler.indexed();
  bench::printBesideEmbeddingAlone(
      "OneDrive crawl, " + std::to_string(kSmallFolders) + " folders x " +
          std::to_string(kSmallFiles) + " text files, " + std::to_string(smallIndexed) + " indexed",
      crawler.world, fullShape, dir / "alone", bareSmall.seconds, first);
  complete = complete && bareSmall.seconds >= 0 &&
             smallIndexed == static_cast<std::size_t>(kSmallFolders * kSmallFiles);
  return complete ? 0 : 1;
}

}  // namespace
}  // namespace quillfern

// "--lookups" measures the pending-row lookups alone.
int main(int argc, char** argv) {
  return quillfern::run(argc > 1 && std::string_view(argv[1]) == "--lookups");
}
