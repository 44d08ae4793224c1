/*
 * Reads and writes typed values in a JSON object that it points to but does not own, so each
 * setter changes the caller's object directly. Getters go through find and check the stored kind
 * before they convert. Setters that can meet an unstorable value check it first and leave the
 * object untouched when they refuse, so the value cannot spoil a later write of the whole object.
 */
#include "runtime/SettingsValues.h"

#include <cmath>
#include <limits>

#include "platform/Base64.h"

namespace quillfern {
namespace {

constexpr const char* kDataKey = "$data";

// dump throws on invalid UTF-8 under its default error handler, so a trial run of the serializer
// serves as the test.
bool validUtf8(std::string_view s) {
  try {
    (void)nlohmann::json(s).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace

// The pointer leads into the object itself, so use it before the object is changed again.
const nlohmann::json* SettingsValues::find(std::string_view key) const {
  auto it = object_->find(key);
  return it == object_->end() ? nullptr : &*it;
}

bool SettingsValues::contains(std::string_view key) const { return find(key) != nullptr; }

std::optional<bool> SettingsValues::getBool(std::string_view key) const {
  const auto* v = find(key);
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::int64_t> SettingsValues::getInt(std::string_view key) const {
  const auto* v = find(key);
  if (v == nullptr) return std::nullopt;
  // Unsigned has to come first: is_number_integer is true for it too, and the plain conversion
  // would wrap 9223372036854775808 to -9223372036854775808. Values past the signed maximum are
  // refused instead.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (!v->is_number_integer()) return std::nullopt;
  return v->get<std::int64_t>();
}

std::optional<double> SettingsValues::getDouble(std::string_view key) const {
  const auto* v = find(key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<std::string> SettingsValues::getString(std::string_view key) const {
  const auto* v = find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::vector<std::string>> SettingsValues::getStringList(std::string_view key) const {
  const auto* v = find(key);
  if (v == nullptr || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    // One item of another kind refuses the whole list rather than leaving a gap in it.
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<Bytes> SettingsValues::getData(std::string_view key) const {
  const auto* v = find(key);
  // Exactly one member is required: an object with "$data" and something else beside it is
  // ordinary JSON, not a buffer.
  if (v == nullptr || !v->is_object() || v->size() != 1) return std::nullopt;
  auto it = v->find(kDataKey);
  if (it == v->end() || !it->is_string()) return std::nullopt;
  return platform::base64Decode(it->get_ref<const std::string&>());
}

std::optional<nlohmann::json> SettingsValues::getJson(std::string_view key) const {
  const auto* v = find(key);
  if (v == nullptr) return std::nullopt;
  return *v;
}

void SettingsValues::setBool(std::string_view key, bool value) {
  (*object_)[std::string(key)] = value;
}

void SettingsValues::setInt(std::string_view key, std::int64_t value) {
  (*object_)[std::string(key)] = value;
}

SettingsResult SettingsValues::setDouble(std::string_view key, double value) {
  // The serializer writes NaN and infinity as null, so the number would be lost on the way to the
  // file.
  if (!std::isfinite(value)) return std::unexpected(SettingsError::invalidValue);
  (*object_)[std::string(key)] = value;
  return {};
}

SettingsResult SettingsValues::setString(std::string_view key, std::string_view value) {
  if (!validUtf8(value)) return std::unexpected(SettingsError::invalidValue);
  (*object_)[std::string(key)] = std::string(value);
  return {};
}

SettingsResult SettingsValues::setStringList(std::string_view key,
                                             const std::vector<std::string>& value) {
  nlohmann::json list = value;
  if (!isStorable(list)) return std::unexpected(SettingsError::invalidValue);
  (*object_)[std::string(key)] = std::move(list);
  return {};
}

// Needs no check of the value, since Base64 text is plain ASCII. The bytes 01 02 03 are stored as
// {"$data": "AQID"}.
void SettingsValues::setData(std::string_view key, const Bytes& value) {
  (*object_)[std::string(key)] = nlohmann::json{{kDataKey, platform::base64Encode(value)}};
}

SettingsResult SettingsValues::setJson(std::string_view key, const nlohmann::json& value) {
  if (!isStorable(value)) return std::unexpected(SettingsError::invalidValue);
  (*object_)[std::string(key)] = value;
  return {};
}

void SettingsValues::remove(std::string_view key) {
  auto it = object_->find(key);
  if (it != object_->end()) object_->erase(it);
}

// Walks nested objects and arrays down to the leaves, keys included; {"a": [1, NaN]} is refused
// for its last item. Null, booleans and integers fall through to true.
bool SettingsValues::isStorable(const nlohmann::json& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_string()) return validUtf8(value.get_ref<const std::string&>());
  if (value.is_object()) {
    for (const auto& [k, v] : value.items())
      if (!validUtf8(k) || !isStorable(v)) return false;
  } else if (value.is_array()) {
    for (const auto& v : value)
      if (!isStorable(v)) return false;
  }
  return true;
}

}  // namespace quillfern
