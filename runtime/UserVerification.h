// The body of the PIN verification: the identification fields, the address and the typed code.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quillfern {

struct UserVerification {
  std::string clientID;
  std::string hash;
  int64_t timestamp = 0;
  std::optional<std::string> versionNumber;
  std::string buildNumber;
  std::string email;
  std::string pin;

  nlohmann::ordered_json toJson() const;
  std::string toJsonText() const;
  static std::expected<UserVerification, std::string> fromJson(const nlohmann::json& json);
  static std::expected<UserVerification, std::string> fromJsonText(std::string_view text);
};

}  // namespace quillfern
