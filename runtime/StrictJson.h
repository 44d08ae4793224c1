// Strict readers for the fields of the maker-service bodies: a missing key, a null, a value of
// the wrong kind or an integer that is fractional or out of range fails with a readable reason
// (nlohmann-json alone would turn 1.5 into 1). Only the optional readers accept missing or null.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quillfern::strict_json {

using Reason = std::string;

// Parses text that must hold one JSON object.
std::expected<nlohmann::json, Reason> parseObject(std::string_view text);

std::expected<std::string, Reason> string(const nlohmann::json& object, std::string_view key);
std::expected<std::optional<std::string>, Reason> optionalString(const nlohmann::json& object,
                                                                 std::string_view key);
std::expected<int64_t, Reason> int64(const nlohmann::json& object, std::string_view key);
std::expected<bool, Reason> boolean(const nlohmann::json& object, std::string_view key);
std::expected<nlohmann::json, Reason> object(const nlohmann::json& object, std::string_view key);

// The text of a body: compact, and with bytes that are not UTF-8 replaced by U+FFFD, so that
// writing a body never fails (nlohmann-json's own dump throws on them).
std::string text(const nlohmann::ordered_json& body);

}  // namespace quillfern::strict_json
