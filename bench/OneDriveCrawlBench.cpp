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
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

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

std::vector<microsoft::test::FakeDriveItem> tree() {
  static const char* const kWords[] = {"harvest", "lantern", "meadow", "orchard", "river",
                                       "quarter", "report",  "garden", "winter",  "budget"};
  std::vector<microsoft::test::FakeDriveItem> items;
  for (int f = 0; f < kFolders; ++f) {
    microsoft::test::FakeDriveItem folder;
    folder.id = "folder-" + std::to_string(f);
    folder.name = folder.id;
    folder.folder = true;
    items.push_back(folder);
    for (int i = 0; i < kFilesPerFolder; ++i) {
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
  // Two days after the files' modification time, so that the first pass takes them all.
  bench::CrawlWorld world(dir.path(), 1'717'408'800.0,
                          withoutEmbedding ? std::nullopt : std::optional(model));

  microsoft::MicrosoftConfiguration c;
  c.signInAddress = c.graphAddress = server.baseURL();
  c.clientId = "6731de76-14a6-49ae-97bc-6eba6914391e";
  c.legacyClientId = "1b6b4b53-2c3d-4e5f-8a9b-0c1d2e3f4a5b";
  microsoft::MicrosoftProvider::Options options;
  options.environment = {&world.hub, &world.raiser, world.clock, world.settings};
  options.registry = &world.registry;
  options.analytics = &world.analytics;
  options.keychain = &world.keychain;
  options.configuration = c;
  options.contentKey = ContentKey::none();
  options.redirectUri = "msauth.bench://auth";
  options.parseInProcess = true;
  microsoft::MicrosoftProvider provider(world.store, world.handler, options);

  Service service;
  service.id = *Uuid::parse(kAccount);
  service.serviceDisplayName = "bench@contoso.com";
  service.serviceCode = 4;
  service.configuredSources = {1};
  world.registry.editServices([&](std::vector<Service>& list) { list.push_back(service); });
  if (!provider.applicationContext()->storeAccount(
          provider.tokenItemName(kAccount), service.serviceDisplayName,
          {service.serviceDisplayName, "at-bench", "rt-bench", 30 * 86400})) {
    std::fprintf(stderr, "the account could not be stored\n");
    return 1;
  }

  auto start = Steady::now();
  provider.crawl();
  const double first = secondsSince(start);
  const auto indexed =
      world.store->queryStrings("SELECT id FROM MicrosoftFile WHERE status = 2").size();
  world.clock->advance(3600);
  start = Steady::now();
  provider.crawl();
  const double unchanged = secondsSince(start);

  std::printf(
      "OneDrive crawl: %d folders x %d text files, pages of %zu (%zu pages), %zu indexed%s\n",
      kFolders, kFilesPerFolder, graph.pageSize, barePages.pages, indexed,
      withoutEmbedding ? ", without the embedding model" : "");
  std::printf("  bare pages            %8.2f s  %9.0f files/s\n", barePages.seconds,
              kFiles / barePages.seconds);
  std::printf("  bare pages+downloads  %8.2f s  %9.0f files/s\n", bareAll.seconds,
              kFiles / bareAll.seconds);
  std::printf(
      "  first pass            %8.2f s  %9.0f files/s  ratio to bare pages+downloads %.2f\n", first,
      kFiles / first, first / bareAll.seconds);
  std::printf("  unchanged pass        %8.2f s  %9.0f files/s  ratio to bare pages %.2f\n",
              unchanged, kFiles / unchanged, unchanged / barePages.seconds);
  std::printf("  peak RSS              %ld MiB (%ld MiB after the bare loops)\n", peakRssMiB(),
              rssBefore);
  if (!withoutEmbedding) std::printf("  %s\n", bench::kFixtureEmbedderNote);
  return indexed == static_cast<std::size_t>(kFiles) ? 0 : 1;
}

}  // namespace
}  // namespace quillfern

// "--lookups" measures the pending-row lookups alone.
int main(int argc, char** argv) {
  return quillfern::run(argc > 1 && std::string_view(argv[1]) == "--lookups");
}
