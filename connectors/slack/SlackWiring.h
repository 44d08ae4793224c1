// The Slack provider in the account hub: made with the hub's surroundings, placed among the
// remote providers in the fixed order (after Google, Dropbox and Microsoft), and, once the hub
// exists, its redirect page routed from the sign-in window back to it.
#pragma once

#include <memory>

#include "connectors/slack/SlackProvider.h"
#include "sync/AuthHandler.h"

namespace quillfern::slack {

std::shared_ptr<SlackProvider> addSlackProvider(std::shared_ptr<SqlStore> store,
                                                std::shared_ptr<LLModelHandler> handler,
                                                AuthHandler::Environment& environment,
                                                SlackProvider::Options options);

// Redirects to the provider's page finish its sign-ins; false when the page is no address.
bool attachSlack(AuthHandler& hub, const SlackProvider& provider);

}  // namespace quillfern::slack
