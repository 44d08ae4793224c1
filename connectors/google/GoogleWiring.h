// The account hub with the Google provider first in its list, and the provider told where its
// sign-ins go back to. The application's wiring calls this instead of AuthHandler::create.
#pragma once

#include <memory>

#include "connectors/google/GoogleProvider.h"
#include "sync/AuthHandler.h"

namespace quillfern::google {

struct HubWithGoogle {
  std::shared_ptr<AuthHandler> hub;
  std::shared_ptr<GoogleProvider> google;
};

// The Google provider shares the hub's surroundings (events, clock, registry, analytics)
// unless `google` names its own.
HubWithGoogle makeHubWithGoogle(std::shared_ptr<SqlStore> store,
                                std::shared_ptr<LLModelHandler> handler,
                                AuthHandler::Environment environment, LocalProvider::Options local,
                                GoogleProvider::Options google);

}  // namespace quillfern::google
