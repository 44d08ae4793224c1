// Typed access to the settings object (a JSON object from key to value). A read of a missing
// key, or of a value of another kind, gives nullopt: a string is never read as a number, and an
// integer setting refuses 1.5 (a double setting accepts integers). Byte buffers are stored as
// {"$data": "<Base64>"}.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Bytes.h"

namespace quillfern {

enum class SettingsError {
  writeFailed,   // the settings file could not be locked or written; nothing changed
  invalidValue,  // a value that cannot be stored (a non-finite number, invalid UTF-8)
};

using SettingsResult = std::expected<void, SettingsError>;

class SettingsValues {
 public:
  explicit SettingsValues(nlohmann::json& object) : object_(&object) {}

  bool contains(std::string_view key) const;
  std::optional<bool> getBool(std::string_view key) const;
  std::optional<std::int64_t> getInt(std::string_view key) const;
  std::optional<double> getDouble(std::string_view key) const;
  std::optional<std::string> getString(std::string_view key) const;
  std::optional<std::vector<std::string>> getStringList(std::string_view key) const;
  std::optional<Bytes> getData(std::string_view key) const;
  std::optional<nlohmann::json> getJson(std::string_view key) const;

  void setBool(std::string_view key, bool value);
  void setInt(std::string_view key, std::int64_t value);
  SettingsResult setDouble(std::string_view key, double value);
  SettingsResult setString(std::string_view key, std::string_view value);
  SettingsResult setStringList(std::string_view key, const std::vector<std::string>& value);
  void setData(std::string_view key, const Bytes& value);
  SettingsResult setJson(std::string_view key, const nlohmann::json& value);
  void remove(std::string_view key);

  // A value fit for the file: no non-finite number, valid UTF-8 throughout.
  static bool isStorable(const nlohmann::json& value);

 private:
  const nlohmann::json* find(std::string_view key) const;

  nlohmann::json* object_;
};

}  // namespace quillfern
