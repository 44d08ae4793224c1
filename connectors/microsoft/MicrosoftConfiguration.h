// Where the Microsoft and Teams providers sign in, what they sign in as, and where Graph is.
// The build fixes every value (runtime/AppConfiguration.h); a setting of the same meaning
// replaces it, so that a test points the providers at servers of its own. The client
// identifiers are not secrets, but nothing here is logged either.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "runtime/UserData.h"

namespace quillfern::microsoft {

struct MicrosoftConfiguration {
  static constexpr const char* kSignInAddressKey = "microsoftSignInAddress";
  static constexpr const char* kGraphAddressKey = "microsoftGraphAddress";
  static constexpr const char* kClientIdKey = "microsoftClientId";
  static constexpr const char* kLegacyClientIdKey = "microsoftLegacyClientId";
  // Seconds one request (token or Graph) may take, its transfer included.
  static constexpr const char* kRequestTimeoutKey = "microsoftRequestTimeout";
  static constexpr std::int64_t kDefaultRequestTimeout = 300;

  std::string signInAddress;   // scheme and host of the identity platform, no trailing "/"
  std::string graphAddress;    // scheme and host of Graph, no trailing "/"
  std::string clientId;        // the current application, a UUID
  std::string legacyClientId;  // the application of accounts linked by earlier builds
  std::chrono::milliseconds requestTimeout{kDefaultRequestTimeout * 1000};

  // The build's values, each replaced by its setting when that is present.
  static MicrosoftConfiguration fromSettings(const UserData& settings);
};

}  // namespace quillfern::microsoft
