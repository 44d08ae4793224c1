/*
 * Turns a user's two tokens into one JSON text and back, and moves that text in and out of the
 * keychain under the user's identifier. Reading tolerates a missing refresh token, but yields
 * nothing when the access token is missing or empty.
 */
#include "connectors/dropbox/DropboxTokens.h"

#include "runtime/JsonCoding.h"

namespace quillfern::dropbox {

std::string DropboxTokens::encode() const {
  return jsonText(Json{{"access_token", accessToken}, {"refresh_token", refreshToken}});
}

std::optional<DropboxTokens> DropboxTokens::decode(std::string_view text) {
  // With exceptions turned off, malformed text parses to a discarded value, which is not an object
  // and so ends at the next check.
  const Json json = Json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  DropboxTokens tokens;
  if (auto it = json.find("access_token"); it != json.end() && it->is_string())
    tokens.accessToken = it->get<std::string>();
  if (auto it = json.find("refresh_token"); it != json.end() && it->is_string())
    tokens.refreshToken = it->get<std::string>();
  if (tokens.accessToken.empty()) return std::nullopt;
  return tokens;
}

std::optional<DropboxTokens> DropboxTokens::load(Keychain& keychain, std::string_view userID) {
  if (userID.empty()) return std::nullopt;
  auto text = keychain.loadTextToken(userID);
  if (!text) return std::nullopt;
  return decode(*text);
}

bool DropboxTokens::save(Keychain& keychain, std::string_view userID) const {
  return keychain.saveToken(std::string_view(encode()), userID) == KeychainStatus::success;
}

}  // namespace quillfern::dropbox
