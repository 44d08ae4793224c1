#include "connectors/dropbox/DropboxWiring.h"

#include "sync/OAuthProvider.h"

namespace quillfern::dropbox {

std::shared_ptr<DropboxProvider> addDropboxProvider(std::shared_ptr<SqlStore> store,
                                                    std::shared_ptr<LLModelHandler> handler,
                                                    AuthHandler::Environment& environment,
                                                    DropboxProvider::Options options) {
  takeHubDefaults(options, environment);
  auto provider =
      std::make_shared<DropboxProvider>(std::move(store), std::move(handler), std::move(options));
  // Only Google comes before Dropbox, and Google joins the list at its front when the hub is
  // made; every other remote provider comes after.
  environment.remoteProviders.insert(environment.remoteProviders.begin(), provider);
  return provider;
}

}  // namespace quillfern::dropbox
