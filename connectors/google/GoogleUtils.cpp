/*
 * Holds the fixed vocabulary for signing in to Google and addressing its documents. Source numbers
 * turn into the scope text to ask for, and the scopes granted turn back into source numbers, so
 * the two mappings must change together. The rest picks the host and path for a document by its
 * MIME type, names file extensions, and builds the redirect addresses for signing in.
 */
#include "connectors/google/GoogleUtils.h"

#include "runtime/UrlHelpers.h"

namespace quillfern::google {

const std::string& GoogleUtils::scopePrefix() {
  static const std::string prefix = "https://www.googleapis.com/auth/";
  return prefix;
}

// Each accessor builds its text once, on first call, and hands out a reference to it. Calling
// scopePrefix() there, instead of reading a global, keeps the result independent of initialization
// order.
#define QUILLFERN_SCOPE(function, name)                      \
  const std::string& GoogleUtils::function() {               \
    static const std::string value = scopePrefix() + (name); \
    return value;                                            \
  }

QUILLFERN_SCOPE(userinfoEmailScope, "userinfo.email")
QUILLFERN_SCOPE(gmailScope, "gmail.readonly")
QUILLFERN_SCOPE(driveScope, "drive.readonly")
QUILLFERN_SCOPE(driveMetadataScope, "drive.metadata.readonly")
QUILLFERN_SCOPE(documentsScope, "documents.readonly")
QUILLFERN_SCOPE(presentationsScope, "presentations.readonly")
QUILLFERN_SCOPE(spreadsheetsScope, "spreadsheets.readonly")
QUILLFERN_SCOPE(calendarScope, "calendar.readonly")
QUILLFERN_SCOPE(calendarEventsScope, "calendar.events.readonly")
#undef QUILLFERN_SCOPE

std::string GoogleUtils::scopeString(const std::vector<std::int64_t>& sources) {
  // The e-mail scope is asked for even when no source is chosen. For {0} the text is the e-mail
  // scope, a space and the Gmail scope.
  std::string text = userinfoEmailScope();
  auto add = [&text](const std::string& s) {
    text += ' ';
    text += s;
  };
  for (const auto source : sources) {
    switch (source) {
      case 0:
        add(gmailScope());
        break;
      case 1:
        add(driveScope());
        add(driveMetadataScope());
        break;
      case 2:
        add(documentsScope());
        add(presentationsScope());
        add(spreadsheetsScope());
        add(driveMetadataScope());
        break;
      case 3:
        add(calendarScope());
        add(calendarEventsScope());
        break;
      // An unknown source number adds no scope and raises no error.
      default:
        break;
    }
  }
  return text;
}

// A source counts as granted only when every scope tested for it is present: with
// calendar.readonly but not calendar.events.readonly, 3 is left out. The numbers come out in the
// order 0, 1, 3, 2, so a caller must not take them as sorted.
std::vector<std::int64_t> GoogleUtils::servicesFromGrantedScopes(std::string_view granted) {
  auto has = [granted](const std::string& s) { return granted.find(s) != std::string_view::npos; };
  std::vector<std::int64_t> sources;
  if (has(gmailScope())) sources.push_back(0);
  if (has(driveScope()) && has(driveMetadataScope())) sources.push_back(1);
  if (has(calendarScope()) && has(calendarEventsScope())) sources.push_back(3);
  if (has(documentsScope()) && has(presentationsScope()) && has(spreadsheetsScope())) {
    sources.push_back(2);
  }
  return sources;
}

std::pair<std::string, std::string> GoogleUtils::exportURL(std::string_view mimeType,
                                                           std::string_view fileID,
                                                           const std::optional<std::string>& range,
                                                           const GoogleConfiguration& hosts) {
  // The client sends paths as given, so the id and the range go in as one path segment each:
  // a "/" or "#" in a sheet title would otherwise address another range.
  const std::string id = percentEncode(fileID);
  if (mimeType == "application/vnd.google-apps.document") {
    return {hosts.docsHost, "/v1/documents/" + id};
  }
  if (mimeType == "application/vnd.google-apps.presentation") {
    return {hosts.slidesHost, "/v1/presentations/" + id};
  }
  if (mimeType == "application/vnd.google-apps.spreadsheet") {
    std::string path = "/v4/spreadsheets/" + id;
    // Without a range the path addresses the spreadsheet itself; with one, the cell values of that
    // range.
    if (range) path += "/values/" + percentEncode(*range);
    return {hosts.sheetsHost, path};
  }
  // Any other type gives two empty strings, which a caller must check before sending a request.
  return {};
}

std::string GoogleUtils::fileExtension(std::string_view mimeType) {
  static constexpr std::pair<std::string_view, std::string_view> kRows[] = {
      {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
      {"application/pdf", "pdf"},
      {"text/plain", "txt"},
      {"image/jpeg", "jpeg"},
      {"image/png", "png"},
      {"image/jpg", "jpg"},
  };
  // The match is exact, so "text/plain; charset=utf-8" finds no row and gives an empty string.
  for (const auto& [type, extension] : kRows) {
    if (type == mimeType) return std::string(extension);
  }
  return {};
}

// The port is a parameter because the address must name the one the local listener really has.
std::string googleRedirectURI(int port) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(kGoogleRedirectPath);
}

const std::string& slackRedirectURL() {
  // Built on the first call and kept: settings changed later do not show until the program starts
  // again.
  static const std::string value = configuredWebsiteAddress(UserData::shared()) +
                                   "/slack/?client_id" + configuredSlackClientId();
  return value;
}

}  // namespace quillfern::google
