// What the Google connector knows of Google's interfaces apart from the calls: the scopes of
// each source, the sources a granted scope text allows, where a Docs, Sheets or Slides file
// is read from, and the extension under which a downloaded Drive file is parsed.
//
// Google source ids: 0 Mail, 1 Drive, 2 Document (Docs, Sheets, Slides), 3 Calendar.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connectors/google/GoogleConfiguration.h"

namespace quillfern::google {

class GoogleUtils {
 public:
  GoogleUtils() = delete;

  // The prefix of every scope: "https://www.googleapis.com/auth/". Scopes are names, not
  // addresses, so a test's API host does not change them.
  static const std::string& scopePrefix();
  static const std::string& userinfoEmailScope();
  static const std::string& gmailScope();
  static const std::string& driveScope();
  static const std::string& driveMetadataScope();
  static const std::string& documentsScope();
  static const std::string& presentationsScope();
  static const std::string& spreadsheetsScope();
  static const std::string& calendarScope();
  static const std::string& calendarEventsScope();

  // The e-mail scope, then the scopes of each source in the given order, space-separated;
  // repeats are kept and unknown ids add nothing.
  static std::string scopeString(const std::vector<std::int64_t>& sources);
  // The sources whose scopes are all contained in the granted text, in the order 0, 1, 3, 2
  // (the Drive metadata scope is not asked of source 2).
  static std::vector<std::int64_t> servicesFromGrantedScopes(std::string_view granted);
  // Base address and path that a Google-native file is read from; two empty texts for any
  // other type. The id and the range go in percent-encoded, one path segment each.
  static std::pair<std::string, std::string> exportURL(
      std::string_view mimeType, std::string_view fileID,
      const std::optional<std::string>& range = std::nullopt,
      const GoogleConfiguration& hosts = GoogleConfiguration{});
  // "pptx", "docx", "xlsx", "pdf", "txt", "jpeg", "png", "jpg", or empty.
  static std::string fileExtension(std::string_view mimeType);
};

// The path the browser is sent back to, on the sign-in's loopback receiver.
inline constexpr std::string_view kGoogleRedirectPath = "/oauth2redirect/google";
// "http://127.0.0.1:<port>/oauth2redirect/google"
std::string googleRedirectURI(int port);
// The maker's web address, "/slack/?client_id" and the Slack client identifier, directly
// joined; built once.
const std::string& slackRedirectURL();

}  // namespace quillfern::google
