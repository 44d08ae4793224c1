/*
 * Builds the Slack provider, puts it in the environment's provider list and later registers its
 * redirect page with the hub.
 */
#include "connectors/slack/SlackWiring.h"

#include <algorithm>

#include "sync/OAuthProvider.h"

namespace quillfern::slack {

std::shared_ptr<SlackProvider> addSlackProvider(std::shared_ptr<SqlStore> store,
                                                std::shared_ptr<LLModelHandler> handler,
                                                AuthHandler::Environment& environment,
                                                SlackProvider::Options options) {
  // Must run before the options are moved into the provider; later changes to them would not reach
  // it.
  takeHubDefaults(options, environment);
  auto provider =
      std::make_shared<SlackProvider>(std::move(store), std::move(handler), std::move(options));
  auto& list = environment.remoteProviders;
  const auto later = std::find_if(list.begin(), list.end(), [](const auto& p) {
    const auto name = p->providerName();
    return name == "Teams" || name == "Box";
  });
  // Goes in before the first Teams or Box entry, or at the end when neither is listed. List and
  // caller share one provider.
  list.insert(later, provider);
  return provider;
}

bool attachSlack(AuthHandler& hub, const SlackProvider& provider) {
  return hub.addWebviewRoute({provider.configuration().redirectPage, SlackProvider::kProviderName});
}

}  // namespace quillfern::slack
