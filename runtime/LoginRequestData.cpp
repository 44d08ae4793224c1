/*
 * Converts a login request to JSON text and back, with the strict_json helpers doing the checks on
 * the way in. Reading stops at the first field that fails and returns that helper's error text, so
 * a caller gets either a whole request or one error.
 */
#include "runtime/LoginRequestData.h"

#include "runtime/StrictJson.h"

namespace quillfern {

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the text. An absent versionNumber leaves its key out rather than writing null.
nlohmann::ordered_json LoginRequestData::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["clientID"] = clientID;
  json["email"] = email;
  json["hash"] = hash;
  json["timestamp"] = timestamp;
  if (versionNumber) json["versionNumber"] = *versionNumber;
  json["buildNumber"] = buildNumber;
  return json;
}

std::string LoginRequestData::toJsonText() const { return strict_json::text(toJson()); }

std::expected<LoginRequestData, std::string> LoginRequestData::fromJson(
    const nlohmann::json& json) {
  auto clientID = strict_json::string(json, "clientID");
  if (!clientID) return std::unexpected(clientID.error());
  auto email = strict_json::string(json, "email");
  if (!email) return std::unexpected(email.error());
  auto hash = strict_json::string(json, "hash");
  if (!hash) return std::unexpected(hash.error());
  auto timestamp = strict_json::int64(json, "timestamp");
  if (!timestamp) return std::unexpected(timestamp.error());
  auto versionNumber = strict_json::optionalString(json, "versionNumber");
  // This tests for a read error only; a missing optional value passes as an empty optional.
  if (!versionNumber) return std::unexpected(versionNumber.error());
  auto buildNumber = strict_json::string(json, "buildNumber");
  if (!buildNumber) return std::unexpected(buildNumber.error());
  // Positional: the values must follow the member order, and two swapped strings would still
  // compile.
  return LoginRequestData{*clientID, *email, *hash, *timestamp, *versionNumber, *buildNumber};
}

std::expected<LoginRequestData, std::string> LoginRequestData::fromJsonText(std::string_view text) {
  auto json = strict_json::parseObject(text);
  if (!json) return std::unexpected(json.error());
  return fromJson(*json);
}

}  // namespace quillfern
