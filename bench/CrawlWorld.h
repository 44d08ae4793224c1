// What a crawl bench's provider runs in: a hub, a hand-moved clock, settings, the service
// registry and alerts, fresh stores in one folder, the embedding handler and a keychain in
// memory, made in the order the application makes them. And the row of a first pass with the
// full-shape embedder beside the embedding of its texts alone.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bench/FixtureEmbedder.h"
#include "bench/MemorySecrets.h"
#include "bench/RunFigures.h"
#include "core/ServiceRegistry.h"
#include "inference/LLModelHandler.h"
#include "runtime/Analytics.h"
#include "runtime/Clock.h"
#include "runtime/Keychain.h"
#include "runtime/QuillfernNotificationCenter.h"
#include "runtime/UserData.h"
#include "storage/KeywordIndexer.h"
#include "storage/SqlStore.h"
#include "sync/AlertRaiser.h"
#include "sync/FetchLoop.h"

namespace quillfern::bench {

struct CrawlWorld {
  // The clock starts at `now`; `model` embeds (keywords only without one); the vectors go to
  // `vectorsFile` in `folder`, which is made when missing.
  CrawlWorld(const std::filesystem::path& folder, double now,
             const std::optional<std::filesystem::path>& model,
             const std::string& vectorsFile = "vectors.db")
      : clock(std::make_shared<ManualClock>(now)),
        scoped(clock),
        settings(made(folder) / "settings.json"),
        analytics(settings, clock, [](AnalyticsEvent) {}),
        registry(settings, hub, analytics),
        raiser(settings, hub, clock),
        store(*SqlStore::open(folder / "quillfern.db")),
        indexer(std::make_shared<KeywordIndexer>(store, ContentKey::none())),
        vectors(std::make_shared<EmbeddingsStore>(folder / vectorsFile)),
        handler(embeddingHandler(indexer, vectors, hub, model)),
        keychain(std::make_shared<MemorySecrets>(), settings, "QuillfernBench") {}

  // A provider's options with this world's surroundings, no content key and parsing on the
  // crawler's own thread.
  template <class Options>
  Options providerOptions() {
    Options options;
    options.environment = {&hub, &raiser, clock, settings};
    options.registry = &registry;
    options.analytics = &analytics;
    options.keychain = &keychain;
    options.contentKey = ContentKey::none();
    options.parseInProcess = true;
    return options;
  }

  // Seconds of one pass of `provider`, a crawl interval after the last.
  template <class Provider>
  double pass(Provider& provider) {
    clock->advance(3600);
    const auto start = Steady::now();
    provider.crawl();
    return secondsSince(start);
  }

  QuillfernNotificationCenter hub;
  std::shared_ptr<ManualClock> clock;
  ScopedClock scoped;
  UserData settings;
  Analytics analytics;
  ServiceRegistry registry;
  AlertRaiser raiser;
  std::shared_ptr<SqlStore> store;
  std::shared_ptr<KeywordIndexer> indexer;
  std::shared_ptr<EmbeddingsStore> vectors;
  std::shared_ptr<TextKeepingHandler> handler;
  Keychain keychain;

 private:
  static const std::filesystem::path& made(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    return folder;
  }
};

// Seconds the embedding of `texts` alone takes through a fresh handler of `model` (its stores
// in `folder`), packed as the fetch loop packs them.
inline double embeddingAlone(const std::filesystem::path& folder,
                             const std::filesystem::path& model,
                             const std::vector<std::string>& texts) {
  CrawlWorld world(folder, 0, model);
  const std::vector<std::string_view> views(texts.begin(), texts.end());
  const auto start = Steady::now();
  for (std::size_t at = 0; at < views.size(); at += FetchLoop::kPreparedTogether) {
    const auto count = std::min(FetchLoop::kPreparedTogether, views.size() - at);
    world.handler->prepareEmbeddings(std::span(views).subspan(at, count));
  }
  return secondsSince(start);
}

// Prints the first pass (`first` seconds) of `crawled`, which embedded with `model`, beside the
// same run's bare loop of its requests and the embedding alone of the texts the pass embedded,
// timed here in fresh stores in `folder`.
inline void printBesideEmbeddingAlone(std::string_view title, const CrawlWorld& crawled,
                                      const std::filesystem::path& model,
                                      const std::filesystem::path& folder, double bare,
                                      double first) {
  const auto texts = crawled.handler->texts();
  const double embedding = embeddingAlone(folder, model, texts);
  std::printf("%.*s, %s: %zu texts embedded, load %s\n", static_cast<int>(title.size()),
              title.data(), fullShapeEmbedderName().c_str(), texts.size(), loadAverage().c_str());
  std::printf("  bare fetch loop     %8.2f s\n", bare);
  std::printf("  embedding alone     %8.2f s  (the same texts through a fresh handler)\n",
              embedding);
  std::printf(
      "  first pass          %8.2f s  ratio to the embedding alone %.2f, to bare + embedding "
      "%.2f\n",
      first, first / embedding, first / (bare + embedding));
}

}  // namespace quillfern::bench
