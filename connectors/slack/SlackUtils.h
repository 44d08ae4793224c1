// What the Slack connector asks for per source: the user scopes of a sign-in and the
// conversation types of a listing. Slack source ids: 0 Groups (private channels), 1 Channels
// (public channels), 2 Direct Messages (one-to-one and group direct messages).
//
// The types follow the scopes: Slack fails a whole list request when one asked type lacks its
// scope, so each source lists exactly the conversations its scopes can read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ServiceRegistry.h"

namespace quillfern::slack {

class SlackUtils {
 public:
  SlackUtils() = delete;

  // The scopes of each source in the given order, comma-separated; an unknown source adds
  // nothing but its separating comma.
  static std::string userScopes(const std::vector<std::int64_t>& sources);
  // The conversation types of each source in the given order, comma-separated; "" for none.
  static std::string conversationTypes(const std::vector<std::int64_t>& sources);
  // The types of the account's configured sources.
  static std::string conversationTypes(std::string_view accountID, const ServiceRegistry& registry);
  // The source a listed conversation belongs to: 2 for direct messages, 0 for private
  // groups, 1 otherwise.
  static std::int64_t sourceOf(bool isIm, bool isMpim, bool isGroup);
};

}  // namespace quillfern::slack
