// Where URLs handed to the running application go. Only the first URL decides: a Google
// sign-in redirect goes to the account hub, a Dropbox one to the Dropbox redirect handler
// when one is registered, and anything else makes the whole list one batch of files to
// attach to the current conversation.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quillfern {

enum class OpenedUrlRoute {
  Nothing,        // no URL at all
  GoogleSignIn,   // AuthHandler.handleAuthRedirect with the first URL, provider "Google"
  DropboxSignIn,  // the Dropbox redirect handler, with the first URL
  AttachFiles,    // every URL, as one batch
};

// The fixed part of Google's reversed-client-identifier redirect scheme.
inline constexpr std::string_view kGoogleRedirectSchemeLabel = "com.googleusercontent.apps";

// `dropboxAppKey` is the configured key ("" when none is configured: then no URL is taken
// for a Dropbox redirect, since every text contains the empty key).
OpenedUrlRoute routeOpenedURLs(std::span<const std::string> urls, std::string_view dropboxAppKey,
                               bool dropboxHandlerRegistered);

}  // namespace quillfern
