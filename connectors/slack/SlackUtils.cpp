/*
 * Maps source ids to the comma-separated strings Slack expects and classifies a conversation back
 * to an id. Ids 0, 1 and 2 must mean the same in all three mappings; the account overload only
 * looks up the configured sources first.
 */
#include "connectors/slack/SlackUtils.h"

namespace quillfern::slack {

std::string SlackUtils::userScopes(const std::vector<std::int64_t>& sources) {
  std::string scopes;
  for (const auto source : sources) {
    if (!scopes.empty()) scopes += ",";
    switch (source) {
      case 0:
        scopes += "groups:read,groups:history";
        break;
      case 1:
        scopes += "channels:read,channels:history";
        break;
      case 2:
        scopes += "im:read,im:history,mpim:read,mpim:history";
        break;
      default:
        break;
    }
  }
  return scopes;
}

std::string SlackUtils::conversationTypes(const std::vector<std::int64_t>& sources) {
  std::string types;
  for (const auto source : sources) {
    switch (source) {
      case 0:
        types += "private_channel,";
        break;
      case 1:
        types += "public_channel,";
        break;
      case 2:
        types += "im,mpim,";
        break;
      default:
        break;
    }
  }
  // Each known source leaves a trailing comma, so {2, 0} builds "im,mpim,private_channel," and
  // loses the last character. The check matters because pop_back on an empty string is undefined.
  if (!types.empty()) types.pop_back();
  return types;
}

std::string SlackUtils::conversationTypes(std::string_view accountID,
                                          const ServiceRegistry& registry) {
  return conversationTypes(registry.configuredSourcesOfService(accountID));
}

std::int64_t SlackUtils::sourceOf(bool isIm, bool isMpim, bool isGroup) {
  // Tested first, so direct messages win even when isGroup is set too.
  if (isIm || isMpim) return 2;
  return isGroup ? 0 : 1;
}

}  // namespace quillfern::slack
