// The outcome of linking (or re-linking) one account, handed by a connector's sign-in
// completion to the account hub and on to the account window. Neither stored nor encoded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/Uuid.h"

namespace quillfern {

struct QuillfernAuthRequestResponse {
  Uuid serviceID;
  std::int64_t serviceCode = -1;  // -1 when linking failed
  std::string serviceUsername;    // becomes serviceDisplayName; empty on failure
  bool authStatus = false;
  std::vector<std::int64_t> authorizedSources;  // becomes configuredSources
  std::vector<std::string> userConfiguredSources;
  std::string diagnosticMessage;  // empty on success; the user-readable failure otherwise

  // How the account hub reports a connector's failure: a fresh id, code -1, nothing granted.
  static QuillfernAuthRequestResponse failure(std::string message) {
    return {Uuid::random(), -1, {}, false, {}, {}, std::move(message)};
  }

  friend bool operator==(const QuillfernAuthRequestResponse&,
                         const QuillfernAuthRequestResponse&) = default;
};

}  // namespace quillfern
