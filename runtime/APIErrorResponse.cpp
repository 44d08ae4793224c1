/*
 * Converts the one-field refusal body to JSON and back. The text forms wrap the object forms, and
 * a failure from strict_json, in parsing the text or in reading "message", reaches the caller
 * unchanged as the unexpected string.
 */
#include "runtime/APIErrorResponse.h"

#include "runtime/StrictJson.h"

namespace quillfern {

nlohmann::ordered_json APIErrorResponse::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["message"] = message;
  return json;
}

std::string APIErrorResponse::toJsonText() const { return strict_json::text(toJson()); }

std::expected<APIErrorResponse, std::string> APIErrorResponse::fromJson(
    const nlohmann::json& json) {
  auto message = strict_json::string(json, "message");
  if (!message) return std::unexpected(message.error());
  return APIErrorResponse{*message};
}

std::expected<APIErrorResponse, std::string> APIErrorResponse::fromJsonText(std::string_view text) {
  auto json = strict_json::parseObject(text);
  if (!json) return std::unexpected(json.error());
  return fromJson(*json);
}

}  // namespace quillfern
