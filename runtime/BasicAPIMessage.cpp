/*
 * Carries a client block as the single member "clientData" and reads it back, with the text forms
 * going through the JSON ones.
 */
#include "runtime/BasicAPIMessage.h"

#include "runtime/StrictJson.h"

namespace quillfern {

nlohmann::ordered_json BasicAPIMessage::toJson() const {
  nlohmann::ordered_json json;
  json["clientData"] = clientData.toJson();
  return json;
}

std::string BasicAPIMessage::toJsonText() const { return strict_json::text(toJson()); }

std::expected<BasicAPIMessage, std::string> BasicAPIMessage::fromJson(const nlohmann::json& json) {
  auto inner = strict_json::object(json, "clientData");
  if (!inner) return std::unexpected(inner.error());
  // ClientData applies its own field rules, so an incomplete block comes back as its error, never
  // as a half-filled message.
  auto clientData = ClientData::fromJson(*inner);
  if (!clientData) return std::unexpected(clientData.error());
  return BasicAPIMessage{*clientData};
}

std::expected<BasicAPIMessage, std::string> BasicAPIMessage::fromJsonText(std::string_view text) {
  auto json = strict_json::parseObject(text);
  if (!json) return std::unexpected(json.error());
  return fromJson(*json);
}

}  // namespace quillfern
