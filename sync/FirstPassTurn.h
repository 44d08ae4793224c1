// Whose turn the crawler gives an account. Accounts on their first pass get the crawler to
// themselves until it completes, so an account linked recently is searchable soon; the others
// wait for the next cycle. An account that has ended a pass has finished its first one,
// whatever its flag says, and its flag is set on the way.
#pragma once

#include <optional>
#include <string>

#include "core/ServiceRegistry.h"

namespace quillfern {

bool firstPassDone(const Service& service);

struct FirstPassTurn {
  std::optional<Service> service;  // absent: the account is no longer linked
  bool onFirstPass = false;
  bool waits = false;  // another account (of any service) is still on its first pass
};

FirstPassTurn firstPassTurn(ServiceRegistry& registry, const std::string& accountID);

}  // namespace quillfern
