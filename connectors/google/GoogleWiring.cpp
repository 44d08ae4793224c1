/*
 * Builds the Google provider from the surroundings the account hub gets, lists it first among the
 * remote providers, then creates the hub and attaches it to the provider.
 */
#include "connectors/google/GoogleWiring.h"

namespace quillfern::google {

HubWithGoogle makeHubWithGoogle(std::shared_ptr<SqlStore> store,
                                std::shared_ptr<LLModelHandler> handler,
                                AuthHandler::Environment environment, LocalProvider::Options local,
                                GoogleProvider::Options google) {
  auto& env = google.environment;
  if (!env.hub) env.hub = environment.hub;
  if (!env.clock) env.clock = environment.clock;
  if (!google.registry) google.registry = environment.registry;
  if (!google.analytics) google.analytics = environment.analytics;
  if (!google.toMain) google.toMain = environment.toMain;
  // Store and handler are copied here, because the hub takes them by move below.
  auto provider = std::make_shared<GoogleProvider>(store, handler, std::move(google));
  environment.remoteProviders.insert(environment.remoteProviders.begin(), provider);
  auto hub = AuthHandler::create(std::move(store), std::move(handler), std::move(environment),
                                 std::move(local));
  // Only now is there a hub to attach: the provider had to exist first to be listed.
  provider->attach(hub);
  return {std::move(hub), std::move(provider)};
}

}  // namespace quillfern::google
