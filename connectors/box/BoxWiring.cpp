#include "connectors/box/BoxWiring.h"

namespace quillfern::box {

std::shared_ptr<BoxProvider> addBoxProvider(std::shared_ptr<SqlStore> store,
                                            std::shared_ptr<LLModelHandler> handler,
                                            AuthHandler::Environment& environment,
                                            BoxProvider::Options options) {
  auto& env = options.environment;
  if (!env.hub) env.hub = environment.hub;
  if (!env.clock) env.clock = environment.clock;
  if (!options.registry) options.registry = environment.registry;
  if (!options.analytics) options.analytics = environment.analytics;
  if (!options.toMain) options.toMain = environment.toMain;
  if (!options.contentKey) options.contentKey = environment.contentKey;
  auto provider =
      std::make_shared<BoxProvider>(std::move(store), std::move(handler), std::move(options));
  // Box comes last of the remote services; the local folders follow inside the hub.
  environment.remoteProviders.push_back(provider);
  return provider;
}

void attachBoxProvider(const std::shared_ptr<BoxProvider>& provider,
                       const std::shared_ptr<AuthHandler>& hub) {
  if (!provider || !hub) return;
  provider->attach(hub);
  hub->addWebviewRoute({provider->configuration().redirectURI(), BoxProvider::kProviderName});
}

}  // namespace quillfern::box
