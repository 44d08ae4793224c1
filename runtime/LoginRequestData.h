// The body of the login request, which asks the maker's service to mail a PIN to an address.
// It carries the identification fields itself: no session exists yet.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quillfern {

struct LoginRequestData {
  std::string clientID;
  std::string email;
  std::string hash;
  int64_t timestamp = 0;
  std::optional<std::string> versionNumber;
  std::string buildNumber;

  nlohmann::ordered_json toJson() const;
  std::string toJsonText() const;
  static std::expected<LoginRequestData, std::string> fromJson(const nlohmann::json& json);
  static std::expected<LoginRequestData, std::string> fromJsonText(std::string_view text);
};

}  // namespace quillfern
