// Where the Box connector signs in and what it signs in as. The hosts (with their scheme), the
// client identifier and secret and the maker's web address are fixed when the application is
// built; a setting of the same meaning replaces each, so that a test points the connector at
// servers of its own. None of these values is ever logged.
#pragma once

#include <string>

#include "runtime/UserData.h"

namespace quillfern::box {

struct BoxConfiguration {
  static constexpr const char* kApiHostKey = "boxApiHost";
  static constexpr const char* kAccountHostKey = "boxAccountHost";
  static constexpr const char* kClientIdKey = "boxClientId";
  static constexpr const char* kClientSecretKey = "boxClientSecret";
  static constexpr const char* kWebsiteAddressKey = "websiteAddress";

  std::string apiHost;      // the REST calls
  std::string accountHost;  // the authorization page
  std::string clientId;
  std::string clientSecret;
  std::string websiteAddress;  // the redirect address is this followed by "/box"

  std::string redirectURI() const { return websiteAddress + "/box"; }

  // The build's values, each replaced by its setting when that is present.
  static BoxConfiguration fromSettings(const UserData& settings);
};

}  // namespace quillfern::box
