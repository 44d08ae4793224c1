/*
 * Reads and writes the service's answer to a PIN, with the same text-to-object-to-fields path as
 * the request body. `UserManager::verifyPin` shows a parse error to the user as a failure,
 * distinct from a rejected PIN.
 */
#include "runtime/UserVerificationResponse.h"

#include "runtime/StrictJson.h"

namespace quillfern {

nlohmann::ordered_json UserVerificationResponse::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["status"] = status;
  json["sessionKey"] = sessionKey;
  return json;
}

std::string UserVerificationResponse::toJsonText() const { return strict_json::text(toJson()); }

std::expected<UserVerificationResponse, std::string> UserVerificationResponse::fromJson(
    const nlohmann::json& json) {
  auto status = strict_json::boolean(json, "status");
  if (!status) return std::unexpected(status.error());
  // The key is required even when status is false, so a bare {"status": false} is a parse error
  // and not a rejection.
  auto sessionKey = strict_json::string(json, "sessionKey");
  if (!sessionKey) return std::unexpected(sessionKey.error());
  return UserVerificationResponse{*status, *sessionKey};
}

std::expected<UserVerificationResponse, std::string> UserVerificationResponse::fromJsonText(
    std::string_view text) {
  auto json = strict_json::parseObject(text);
  if (!json) return std::unexpected(json.error());
  return fromJson(*json);
}

}  // namespace quillfern
