/*
 * Builds the Microsoft and Teams providers from one set of options and puts each into the
 * environment's provider list at the place its name has in a fixed order. The options are
 * completed from the environment first, since both providers are made from them.
 */
#include "connectors/microsoft/MicrosoftWiring.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "sync/OAuthProvider.h"

namespace quillfern::microsoft {

namespace {

constexpr std::array<std::string_view, 6> kOrder{"Google", "Dropbox", "Microsoft",
                                                 "Slack",  "Teams",   "Box"};

// A name outside the order gets 6, one past the last place, so known providers are inserted before
// it.
std::size_t rank(std::string_view name) {
  return static_cast<std::size_t>(std::find(kOrder.begin(), kOrder.end(), name) - kOrder.begin());
}

// Before the first provider that comes later in the fixed order.
void insertInOrder(std::vector<std::shared_ptr<ProviderApi>>& list,
                   std::shared_ptr<ProviderApi> provider) {
  // With Google (0), Slack (3) and Box (5) in the list, Microsoft (2) goes in before Slack. If
  // nothing ranks higher, the provider goes to the end.
  const auto mine = rank(provider->providerName());
  auto at = std::find_if(list.begin(), list.end(),
                         [mine](const auto& p) { return rank(p->providerName()) > mine; });
  list.insert(at, std::move(provider));
}

}  // namespace

MicrosoftProviders addMicrosoftProviders(std::shared_ptr<SqlStore> store,
                                         std::shared_ptr<LLModelHandler> handler,
                                         AuthHandler::Environment& environment,
                                         MsalProviderOptions options) {
  takeHubDefaults(options, environment);
  if (options.redirectUri.empty()) options.redirectUri = environment.msalRedirectAddress;
  MicrosoftProviders made;
  // This provider takes copies because the next one moves store, handler and options away; the two
  // cannot simply be swapped.
  made.microsoft = std::make_shared<MicrosoftProvider>(store, handler, options);
  made.teams =
      std::make_shared<TeamsProvider>(std::move(store), std::move(handler), std::move(options));
  insertInOrder(environment.remoteProviders, made.microsoft);
  insertInOrder(environment.remoteProviders, made.teams);
  return made;
}

}  // namespace quillfern::microsoft
