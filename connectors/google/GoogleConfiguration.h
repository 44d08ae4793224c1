// Where the Google connector signs in and what it signs in as. The client identifier and
// secret are fixed when the application is built; every value, hosts included, may be
// replaced by a setting, so that a test points the connector at servers of its own. None of
// these values is ever logged.
#pragma once

#include <chrono>
#include <string>

#include "runtime/UserData.h"

namespace quillfern::google {

struct GoogleConfiguration {
  static constexpr const char* kClientIdKey = "googleClientId";
  static constexpr const char* kClientSecretKey = "googleClientSecret";
  static constexpr const char* kAuthEndpointKey = "googleAuthEndpoint";
  static constexpr const char* kApiHostKey = "googleApiHost";
  static constexpr const char* kDocsHostKey = "googleDocsHost";
  static constexpr const char* kSlidesHostKey = "googleSlidesHost";
  static constexpr const char* kSheetsHostKey = "googleSheetsHost";
  // Seconds the loopback receiver waits for the browser to come back.
  static constexpr const char* kSignInTimeoutKey = "googleSignInTimeout";
  static constexpr std::int64_t kDefaultSignInTimeout = 300;

  std::string clientId;
  std::string clientSecret;
  std::string authEndpoint = "https://accounts.google.com";
  std::string apiHost = "https://www.googleapis.com";
  std::string docsHost = "https://docs.googleapis.com";
  std::string slidesHost = "https://slides.googleapis.com";
  std::string sheetsHost = "https://sheets.googleapis.com";
  std::chrono::milliseconds signInTimeout{kDefaultSignInTimeout * 1000};
  // What the ids of Google's public holiday calendars contain.
  std::string holidayCalendarMarker = "#holiday@group.v.calendar.google.com";

  // The build's values, each replaced by its setting when that is present.
  static GoogleConfiguration fromSettings(const UserData& settings);
};

// The build's Slack client identifier and the maker's web address ("websiteAddress" wins).
std::string configuredSlackClientId();
std::string configuredWebsiteAddress(const UserData& settings);

}  // namespace quillfern::google
