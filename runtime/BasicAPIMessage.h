// A body that carries nothing but the client block (the sign-out request).
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "runtime/ClientData.h"

namespace quillfern {

struct BasicAPIMessage {
  ClientData clientData;

  nlohmann::ordered_json toJson() const;
  std::string toJsonText() const;
  static std::expected<BasicAPIMessage, std::string> fromJson(const nlohmann::json& json);
  static std::expected<BasicAPIMessage, std::string> fromJsonText(std::string_view text);
};

}  // namespace quillfern
