#include "runtime/StrictJson.h"

#include <cmath>
#include <limits>

namespace quillfern::strict_json {
namespace {

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

// The member, or the reason it cannot be read at all.
std::expected<const nlohmann::json*, Reason> member(const nlohmann::json& object,
                                                    std::string_view key) {
  if (!object.is_object()) return std::unexpected("expected a JSON object");
  const auto it = object.find(key);
  if (it == object.end()) return std::unexpected("key not found: " + quoted(key));
  if (it->is_null()) return std::unexpected("value missing (null) for key " + quoted(key));
  return &*it;
}

Reason mismatch(std::string_view key, std::string_view expected) {
  return "type mismatch for key " + quoted(key) + ": expected " + std::string(expected);
}

}  // namespace

std::expected<nlohmann::json, Reason> parseObject(std::string_view text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::unexpected("the data is not valid JSON");
  if (!value.is_object()) return std::unexpected("expected a JSON object at the top level");
  return value;
}

std::expected<std::string, Reason> string(const nlohmann::json& object, std::string_view key) {
  auto value = member(object, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) return std::unexpected(mismatch(key, "a string"));
  return (*value)->get<std::string>();
}

std::expected<std::optional<std::string>, Reason> optionalString(const nlohmann::json& object,
                                                                 std::string_view key) {
  if (!object.is_object()) return std::unexpected("expected a JSON object");
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::unexpected(mismatch(key, "a string"));
  return std::optional<std::string>(it->get<std::string>());
}

std::expected<int64_t, Reason> int64(const nlohmann::json& object, std::string_view key) {
  auto value = member(object, key);
  if (!value) return std::unexpected(value.error());
  const nlohmann::json& v = **value;
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return std::unexpected("number out of range for key " + quoted(key));
    }
    return static_cast<int64_t>(u);
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d) || d != std::trunc(d)) {
      return std::unexpected("number for key " + quoted(key) + " is not a whole number");
    }
    // 2^63 itself does not fit; every double below it that is whole does.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
      return std::unexpected("number out of range for key " + quoted(key));
    }
    return static_cast<int64_t>(d);
  }
  return std::unexpected(mismatch(key, "an integer"));
}

std::expected<bool, Reason> boolean(const nlohmann::json& object, std::string_view key) {
  auto value = member(object, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_boolean()) return std::unexpected(mismatch(key, "a boolean"));
  return (*value)->get<bool>();
}

std::expected<nlohmann::json, Reason> object(const nlohmann::json& parent, std::string_view key) {
  auto value = member(parent, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_object()) return std::unexpected(mismatch(key, "an object"));
  return **value;
}

}  // namespace quillfern::strict_json
