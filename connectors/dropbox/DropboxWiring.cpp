#include "connectors/dropbox/DropboxWiring.h"

namespace quillfern::dropbox {

std::shared_ptr<DropboxProvider> addDropboxProvider(std::shared_ptr<SqlStore> store,
                                                    std::shared_ptr<LLModelHandler> handler,
                                                    AuthHandler::Environment& environment,
                                                    DropboxProvider::Options options) {
  auto& env = options.environment;
  if (!env.hub) env.hub = environment.hub;
  if (!env.clock) env.clock = environment.clock;
  if (!options.registry) options.registry = environment.registry;
  if (!options.analytics) options.analytics = environment.analytics;
  if (!options.toMain) options.toMain = environment.toMain;
  if (!options.contentKey) options.contentKey = environment.contentKey;
  auto provider =
      std::make_shared<DropboxProvider>(std::move(store), std::move(handler), std::move(options));
  // Only Google comes before Dropbox, and Google joins the list at its front when the hub is
  // made; every other remote provider comes after.
  environment.remoteProviders.insert(environment.remoteProviders.begin(), provider);
  return provider;
}

}  // namespace quillfern::dropbox
