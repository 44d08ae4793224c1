// The Microsoft and Teams providers put into the account hub's list of remote providers, in
// their places of the fixed order (Google, Dropbox, Microsoft, Slack, Teams, Box). The
// application's wiring calls this before it makes the hub.
#pragma once

#include <memory>

#include "connectors/microsoft/MicrosoftProvider.h"
#include "connectors/microsoft/TeamsProvider.h"
#include "sync/AuthHandler.h"

namespace quillfern::microsoft {

struct MicrosoftProviders {
  std::shared_ptr<MicrosoftProvider> microsoft;
  std::shared_ptr<TeamsProvider> teams;
};

// Both providers share `options`, and the hub's surroundings (events, clock, registry,
// analytics, main queue) where `options` names none of its own.
MicrosoftProviders addMicrosoftProviders(std::shared_ptr<SqlStore> store,
                                         std::shared_ptr<LLModelHandler> handler,
                                         AuthHandler::Environment& environment,
                                         MsalProviderOptions options);

}  // namespace quillfern::microsoft
