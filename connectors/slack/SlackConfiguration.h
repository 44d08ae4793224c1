// Where the Slack connector signs in and what it signs in as. The client identifier and secret
// are fixed when the application is built; each value may be replaced by a setting, so that a
// test points the connector at a server of its own. None of these values is ever logged.
#pragma once

#include <string>

#include "runtime/UserData.h"

namespace quillfern::slack {

struct SlackConfiguration {
  static constexpr const char* kClientIdKey = "slackClientId";
  static constexpr const char* kClientSecretKey = "slackClientSecret";
  static constexpr const char* kApiHostKey = "slackApiHost";

  std::string clientId;
  std::string clientSecret;
  std::string apiHost = "https://slack.com";
  // The maker's page Slack sends the browser back to: both `redirect_uri` and the prefix the
  // sign-in window catches.
  std::string redirectPage;

  static SlackConfiguration fromSettings(const UserData& settings);
};

}  // namespace quillfern::slack
