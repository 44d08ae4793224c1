// Where the Dropbox connector signs in and calls, and as which application. The application key
// is fixed when the application is built; every value, hosts included, may be replaced by a
// setting, so that a test points the connector at servers of its own. The sign-in carries no
// secret: the code exchange proves itself with PKCE.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "runtime/UserData.h"

namespace quillfern::dropbox {

struct DropboxConfiguration {
  static constexpr const char* kAppKeyKey = "dropboxAppKey";
  static constexpr const char* kAuthHostKey = "dropboxAuthHost";
  static constexpr const char* kApiHostKey = "dropboxApiHost";
  static constexpr const char* kContentHostKey = "dropboxContentHost";
  // A port of 127.0.0.1 for the sign-in's redirect, for an application whose redirect address
  // is registered with a fixed port; absent or 0: a fresh port per sign-in.
  static constexpr const char* kRedirectPortKey = "dropboxRedirectPort";
  // Seconds the loopback receiver waits for the browser to come back.
  static constexpr const char* kSignInTimeoutKey = "dropboxSignInTimeout";
  static constexpr std::int64_t kDefaultSignInTimeout = 300;

  std::string appKey;
  std::string authHost = "https://www.dropbox.com";            // the authorization page
  std::string apiHost = "https://api.dropboxapi.com";          // token endpoint and RPC calls
  std::string contentHost = "https://content.dropboxapi.com";  // downloads
  int redirectPort = 0;
  std::chrono::milliseconds signInTimeout{kDefaultSignInTimeout * 1000};

  // The build's values, each replaced by its setting when that is present.
  static DropboxConfiguration fromSettings(const UserData& settings);
};

}  // namespace quillfern::dropbox
