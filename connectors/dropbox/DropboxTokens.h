// The tokens of one Dropbox user, kept in the keyring under the user identifier that came with
// them (the account id of the token reply, "dbid:..."). The linked account's own item holds only
// that identifier, so that the account and its tokens can be found from each other.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/Keychain.h"

namespace quillfern::dropbox {

struct DropboxTokens {
  std::string accessToken;
  std::string refreshToken;

  // The stored item's JSON text; neither value is ever logged.
  std::string encode() const;
  // Absent when the bytes are not such a JSON object with an access token.
  static std::optional<DropboxTokens> decode(std::string_view text);

  // The tokens stored under the user identifier; absent when there are none.
  static std::optional<DropboxTokens> load(Keychain& keychain, std::string_view userID);
  bool save(Keychain& keychain, std::string_view userID) const;
};

}  // namespace quillfern::dropbox
