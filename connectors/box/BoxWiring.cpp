/*
 * Joins the Box provider to the account hub in two steps: the first lists it in the environment,
 * the second links it with the finished hub in both directions.
 */
#include "connectors/box/BoxWiring.h"

#include "sync/OAuthProvider.h"

namespace quillfern::box {

std::shared_ptr<BoxProvider> addBoxProvider(std::shared_ptr<SqlStore> store,
                                            std::shared_ptr<LLModelHandler> handler,
                                            AuthHandler::Environment& environment,
                                            BoxProvider::Options options) {
  // Has to come before options is moved from below, or the provider would be built without the
  // hub's defaults.
  takeHubDefaults(options, environment);
  auto provider =
      std::make_shared<BoxProvider>(std::move(store), std::move(handler), std::move(options));
  // Box comes last of the remote services; the local folders follow inside the hub.
  environment.remoteProviders.push_back(provider);
  return provider;
}

void attachBoxProvider(const std::shared_ptr<BoxProvider>& provider,
                       const std::shared_ptr<AuthHandler>& hub) {
  // With either side null nothing is linked, neither the provider nor the route.
  if (!provider || !hub) return;
  provider->attach(hub);
  hub->addWebviewRoute({provider->configuration().redirectURI(), BoxProvider::kProviderName});
}

}  // namespace quillfern::box
