#include "connectors/dropbox/DropboxTokens.h"

#include "runtime/JsonCoding.h"

namespace quillfern::dropbox {

namespace {

bool isValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    const std::size_t length = c < 0x80           ? 1
                               : (c >> 5) == 0x6  ? 2
                               : (c >> 4) == 0xE  ? 3
                               : (c >> 3) == 0x1E ? 4
                                                  : 0;
    if (length == 0 || i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

}  // namespace

std::string DropboxTokens::encode() const {
  return jsonText(Json{{"access_token", accessToken}, {"refresh_token", refreshToken}});
}

std::optional<DropboxTokens> DropboxTokens::decode(std::string_view text) {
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
  auto text = loadUtf8Token(keychain, userID);
  if (!text) return std::nullopt;
  return decode(*text);
}

bool DropboxTokens::save(Keychain& keychain, std::string_view userID) const {
  return keychain.saveToken(std::string_view(encode()), userID) == KeychainStatus::success;
}

std::optional<std::string> loadUtf8Token(Keychain& keychain, std::string_view account) {
  auto bytes = keychain.loadToken(account);
  if (!bytes || bytes->empty()) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  if (!isValidUtf8(text)) return std::nullopt;
  return text;
}

}  // namespace quillfern::dropbox
