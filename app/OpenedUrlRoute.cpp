/*
 * Sorts a batch of opened URLs by its first entry alone, testing for Google before Dropbox and
 * falling back to attachments.
 */
#include "app/OpenedUrlRoute.h"

namespace quillfern {

OpenedUrlRoute routeOpenedURLs(std::span<const std::string> urls, std::string_view dropboxAppKey,
                               bool dropboxHandlerRegistered) {
  if (urls.empty()) return OpenedUrlRoute::Nothing;
  const std::string_view first = urls.front();
  if (first.find(kGoogleRedirectSchemeLabel) != std::string_view::npos) {
    return OpenedUrlRoute::GoogleSignIn;
  }
  if (dropboxHandlerRegistered && !dropboxAppKey.empty() && first.starts_with("db-") &&
      first.find(dropboxAppKey) != std::string_view::npos) {
    return OpenedUrlRoute::DropboxSignIn;
  }
  return OpenedUrlRoute::AttachFiles;
}

}  // namespace quillfern
