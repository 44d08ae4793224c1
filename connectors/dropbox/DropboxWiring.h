// The Dropbox provider put into the account hub's list of remote providers, in its place of
// the fixed order (Google, Dropbox, Microsoft, Slack, Teams, Box). The application's wiring
// calls this before it makes the hub, and attaches the hub to the provider afterwards.
#pragma once

#include <memory>

#include "connectors/dropbox/DropboxProvider.h"
#include "sync/AuthHandler.h"

namespace quillfern::dropbox {

// The provider shares the hub's surroundings (events, clock, registry, analytics, main queue,
// content key) where `options` names none of its own.
std::shared_ptr<DropboxProvider> addDropboxProvider(std::shared_ptr<SqlStore> store,
                                                    std::shared_ptr<LLModelHandler> handler,
                                                    AuthHandler::Environment& environment,
                                                    DropboxProvider::Options options);

}  // namespace quillfern::dropbox
