// Crawl throughput of a Dropbox account against the imitation Dropbox on 127.0.0.1: 10,000
// listed files in pages of 2,000, of which 1,000 small text files are downloaded, parsed and
// indexed with the fixture embedding model into fresh stores. Prints listed files per second
// on the first pass and on an unchanged second pass, and the peak resident size, beside a
// baseline measured in the same run: a bare loop of the same blocking requests over the same
// replies (every page, then every download), with nothing parsed, compared or stored.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/MemorySecrets.h"
#include "connectors/dropbox/DropboxProvider.h"
#include "core/ServiceRegistry.h"
#include "inference/LLModelHandler.h"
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

using Steady = std::chrono::steady_clock;
constexpr int kListed = 10'000;
constexpr int kDownloaded = 1'000;
constexpr const char* kAccount = "5E2B8C1D-7A3F-4B6E-9C0D-1F2E3A4B5C6D";

double secondsSince(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

long peakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

std::vector<dropbox::test::FakeFile> listing() {
  static const char* const kWords[] = {"harvest", "lantern", "meadow", "orchard", "river",
                                       "quarter", "report",  "garden", "winter",  "budget"};
  std::mt19937 rng(7);
  std::vector<dropbox::test::FakeFile> files;
  for (int i = 0; i < kListed; ++i) {
    dropbox::test::FakeFile f;
    f.id = "id:" + std::to_string(i);
    const bool text = i % (kListed / kDownloaded) == 0;
    f.name = "file" + std::to_string(i) + (text ? ".txt" : ".zip");
    f.pathLower = "/bench/" + f.name;
    f.rev = "r" + std::to_string(i);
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

int run() {
  test::TempDir dir;
  const auto model = dir / "embedder.gguf";
  if (auto made = test::makeBertEmbedder(
          model, test::BertShape{},
          std::filesystem::path(QUILLFERN_BENCH_VOCAB_DIR) / "ggml-vocab-bert-bge.gguf");
      !made) {
    std::fprintf(stderr, "%s\n", made.error().c_str());
    return 1;
  }

  dropbox::test::FakeDropbox server;
  server.setFiles(listing());
  const double bare = bareFetchLoop(server);
  if (bare < 0) {
    std::fprintf(stderr, "the bare fetch loop failed\n");
    return 1;
  }
  const long rssBefore = peakRssMiB();

  QuillfernNotificationCenter hub;
  auto clock = std::make_shared<ManualClock>(1'800'000'000.0);
  ScopedClock scoped(clock);
  UserData settings(dir / "settings.json");
  Analytics analytics(settings, clock, [](AnalyticsEvent) {});
  ServiceRegistry registry(settings, hub, analytics);
  AlertRaiser raiser(settings, hub, clock);
  auto store = *SqlStore::open(dir / "quillfern.db");
  auto indexer = std::make_shared<KeywordIndexer>(store, ContentKey::none());
  auto vectors = std::make_shared<EmbeddingsStore>(dir / "vectors.db");
  SharedLLMContext::Options models;
  models.embeddingConfig = LLMConfig::embeddingModel();
  models.embeddingConfig.modelPath = model.string();
  models.chatConfig.modelPath.reset();
  models.log = [](LogLevel, std::string_view) {};
  models.hub = &hub;
  auto handler = std::make_shared<LLModelHandler>(indexer, SharedLLMContext::make(models), false,
                                                  vectors, &hub);
  Keychain keychain(std::make_shared<MemorySecrets>(), settings, "QuillfernBench");

  Service service;
  service.id = *Uuid::parse(kAccount);
  service.serviceDisplayName = "bench@example.com";
  service.serviceCode = 2;
  registry.editServices([&](std::vector<Service>& list) { list.push_back(service); });
  keychain.saveToken(std::string_view(server.userID), kAccount);
  dropbox::DropboxTokens{server.accessToken, server.refreshToken}.save(keychain, server.userID);

  dropbox::DropboxConfiguration c;
  c.appKey = "abcdefghijklmno";
  c.authHost = c.apiHost = c.contentHost = server.baseURL();
  dropbox::DropboxProvider::Options options;
  options.environment = {&hub, &raiser, clock, settings};
  options.registry = &registry;
  options.analytics = &analytics;
  options.keychain = &keychain;
  options.configuration = c;
  options.contentKey = ContentKey::none();
  options.parseInProcess = true;
  dropbox::DropboxProvider provider(store, handler, options);

  auto start = Steady::now();
  provider.crawl();
  const double first = secondsSince(start);
  const auto indexed = store->queryStrings("SELECT id FROM DropboxFile WHERE status = 2").size();
  clock->advance(3600);
  start = Steady::now();
  provider.crawl();
  const double unchanged = secondsSince(start);

  std::printf("Dropbox crawl: %d listed files in pages of %zu, %d text downloads (%zu indexed)\n",
              kListed, server.pageSize, kDownloaded, indexed);
  std::printf("  bare fetch loop     %8.2f s  %9.0f files/s\n", bare, kListed / bare);
  std::printf("  first pass          %8.2f s  %9.0f files/s  ratio to bare %.2f\n", first,
              kListed / first, first / bare);
  std::printf("  unchanged pass      %8.2f s  %9.0f files/s  ratio to bare %.2f\n", unchanged,
              kListed / unchanged, unchanged / bare);
  std::printf("  peak RSS            %ld MiB (%ld MiB after the bare loop)\n", peakRssMiB(),
              rssBefore);
  return indexed == static_cast<std::size_t>(kDownloaded) ? 0 : 1;
}

}  // namespace
}  // namespace quillfern

int main() { return quillfern::run(); }
