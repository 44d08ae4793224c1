// The Box provider in the account hub: last of the remote providers in the fixed order, and,
// once the hub exists, told of it while the hub learns Box's redirect prefix for the sign-in
// window. The application's wiring calls the first before it makes the hub, the second after.
#pragma once

#include <memory>

#include "connectors/box/BoxProvider.h"
#include "sync/AuthHandler.h"

namespace quillfern::box {

// The provider shares the hub's surroundings (events, clock, registry, analytics, main queue,
// content key) where `options` names none of its own.
std::shared_ptr<BoxProvider> addBoxProvider(std::shared_ptr<SqlStore> store,
                                            std::shared_ptr<LLModelHandler> handler,
                                            AuthHandler::Environment& environment,
                                            BoxProvider::Options options);
void attachBoxProvider(const std::shared_ptr<BoxProvider>& provider,
                       const std::shared_ptr<AuthHandler>& hub);

}  // namespace quillfern::box
