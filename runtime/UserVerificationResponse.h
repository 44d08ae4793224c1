// The maker service's verdict on a PIN; the session key counts only when status is true.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quillfern {

struct UserVerificationResponse {
  bool status = false;
  std::string sessionKey;

  nlohmann::ordered_json toJson() const;
  std::string toJsonText() const;
  static std::expected<UserVerificationResponse, std::string> fromJson(const nlohmann::json& json);
  static std::expected<UserVerificationResponse, std::string> fromJsonText(std::string_view text);
};

}  // namespace quillfern
