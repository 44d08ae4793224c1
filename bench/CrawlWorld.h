// What a crawl bench's provider runs in: a hub, a hand-moved clock, settings, the service
// registry and alerts, fresh stores in one folder, the fixture-model handler and a keychain in
// memory, made in the order the application makes them.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bench/FixtureEmbedder.h"
#include "bench/MemorySecrets.h"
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

namespace quillfern::bench {

struct CrawlWorld {
  // The clock starts at `now`; `model` embeds (keywords only without one); the vectors go to
  // `vectorsFile` in `folder`.
  CrawlWorld(const std::filesystem::path& folder, double now,
             const std::optional<std::filesystem::path>& model,
             const std::string& vectorsFile = "vectors.db")
      : clock(std::make_shared<ManualClock>(now)),
        scoped(clock),
        settings(folder / "settings.json"),
        analytics(settings, clock, [](AnalyticsEvent) {}),
        registry(settings, hub, analytics),
        raiser(settings, hub, clock),
        store(*SqlStore::open(folder / "quillfern.db")),
        indexer(std::make_shared<KeywordIndexer>(store, ContentKey::none())),
        vectors(std::make_shared<EmbeddingsStore>(folder / vectorsFile)),
        handler(embeddingHandler(indexer, vectors, hub, model)),
        keychain(std::make_shared<MemorySecrets>(), settings, "QuillfernBench") {}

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
  std::shared_ptr<LLModelHandler> handler;
  Keychain keychain;
};

}  // namespace quillfern::bench
