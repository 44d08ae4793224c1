/*
 * Converts the PIN verification body to JSON and back. Writing goes from `toJson` to text; reading
 * parses the text to an object and then takes the fields one by one, stopping at the first that
 * fails and returning its error.
 */
#include "runtime/UserVerification.h"

#include "runtime/StrictJson.h"

namespace quillfern {

nlohmann::ordered_json UserVerification::toJson() const {
  // The ordered object keeps insertion order, so the order of the assignments below is the order
  // of the keys in the text.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["clientID"] = clientID;
  json["hash"] = hash;
  json["timestamp"] = timestamp;
  // An absent version leaves the key out altogether rather than writing null.
  if (versionNumber) json["versionNumber"] = *versionNumber;
  json["buildNumber"] = buildNumber;
  json["email"] = email;
  json["pin"] = pin;
  return json;
}

std::string UserVerification::toJsonText() const { return strict_json::text(toJson()); }

std::expected<UserVerification, std::string> UserVerification::fromJson(
    const nlohmann::json& json) {
  auto clientID = strict_json::string(json, "clientID");
  if (!clientID) return std::unexpected(clientID.error());
  auto hash = strict_json::string(json, "hash");
  if (!hash) return std::unexpected(hash.error());
  auto timestamp = strict_json::int64(json, "timestamp");
  if (!timestamp) return std::unexpected(timestamp.error());
  // Two layers: the outer result says whether the field was readable, the inner optional whether
  // it was there. Absence is therefore no error here.
  auto versionNumber = strict_json::optionalString(json, "versionNumber");
  if (!versionNumber) return std::unexpected(versionNumber.error());
  auto buildNumber = strict_json::string(json, "buildNumber");
  if (!buildNumber) return std::unexpected(buildNumber.error());
  auto email = strict_json::string(json, "email");
  if (!email) return std::unexpected(email.error());
  auto pin = strict_json::string(json, "pin");
  if (!pin) return std::unexpected(pin.error());
  // Values are matched by position and must follow the declaration order of the members; swapping
  // two strings such as email and pin would still compile.
  return UserVerification{*clientID, *hash, *timestamp, *versionNumber, *buildNumber, *email, *pin};
}

std::expected<UserVerification, std::string> UserVerification::fromJsonText(std::string_view text) {
  auto json = strict_json::parseObject(text);
  if (!json) return std::unexpected(json.error());
  return fromJson(*json);
}

}  // namespace quillfern
