// The body of a refusal by the maker's service: a reason to show, or for status 429 the
// time (decimal seconds since 1970) until which server answers are locked.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quillfern {

struct APIErrorResponse {
  std::string message;

  nlohmann::ordered_json toJson() const;
  std::string toJsonText() const;
  static std::expected<APIErrorResponse, std::string> fromJson(const nlohmann::json& json);
  static std::expected<APIErrorResponse, std::string> fromJsonText(std::string_view text);
};

}  // namespace quillfern
