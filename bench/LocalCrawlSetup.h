// The pieces a benchmark needs to crawl a granted folder the way the application does for local
// files: an indexing handler without models (local files are indexed by keywords only) and the
// local account linked to the granted folders.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/LocalAccount.h"
#include "core/ServiceRegistry.h"
#include "inference/LLModelHandler.h"
#include "sync/LocalProvider.h"

namespace quillfern::bench {

inline std::shared_ptr<LLModelHandler> keywordOnlyHandler(std::shared_ptr<KeywordIndexer> indexer,
                                                          QuillfernNotificationCenter& hub,
                                                          const std::filesystem::path& vectors) {
  SharedLLMContext::Options models;
  models.embeddingConfig.modelPath.reset();
  models.chatConfig.modelPath.reset();
  models.log = [](LogLevel, std::string_view) {};
  models.hub = &hub;
  return std::make_shared<LLModelHandler>(std::move(indexer), SharedLLMContext::make(models), false,
                                          std::make_shared<EmbeddingsStore>(vectors), &hub);
}

// Saves the local account with the provider's granted folders as its sources.
inline void linkLocalAccount(ServiceRegistry& registry, const LocalProvider& provider) {
  Service local;
  local.id = *Uuid::parse(std::string(kLocalAccountId));
  local.serviceDisplayName = "Local";
  local.serviceCode = 0;
  local.userConfiguredSources = provider.dirPaths();
  registry.saveServices({local});
}

}  // namespace quillfern::bench
