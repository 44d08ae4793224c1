// JSON coding and hashing of the alert records. An alert type is written as an object with one
// member named after its case ({"wip": {}}); an urgency as its raw number; the records with keys
// equal to their field names, absent optional fields left out.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/AlertDefinition.h"
#include "core/EventPayloads.h"
#include "runtime/JsonCoding.h"

namespace quillfern {

// "wip", "readFailure", ..., "actionDone": the case name, also the alert type's token in
// setting keys (so it never changes between runs).
std::string_view caseName(AlertType type);

// The urgency of a raw value 1 to 4; nothing for any other value.
std::optional<AlertUrgency> alertUrgencyFromRaw(std::int64_t raw);

template <>
struct JsonCodec<AlertType> {
  static JsonResult<AlertType> read(const Json& json, const std::string& path);
  static JsonResult<Json> write(AlertType type, const std::string& path);
};

template <>
struct JsonCodec<AlertUrgency> {
  static JsonResult<AlertUrgency> read(const Json& json, const std::string& path);
  static JsonResult<Json> write(AlertUrgency urgency, const std::string& path);
};

template <>
struct JsonCodec<AlertDefinition> {
  static JsonResult<AlertDefinition> read(const Json& json, const std::string& path);
  static JsonResult<Json> write(const AlertDefinition& alert, const std::string& path);
};

template <>
struct JsonCodec<AlertClear> {
  static JsonResult<AlertClear> read(const Json& json, const std::string& path);
  static JsonResult<Json> write(const AlertClear& clear, const std::string& path);
};

}  // namespace quillfern

// Equal records hash alike: every field takes part, as in equality.
template <>
struct std::hash<quillfern::AlertDefinition> {
  std::size_t operator()(const quillfern::AlertDefinition& alert) const noexcept;
};
template <>
struct std::hash<quillfern::AlertClear> {
  std::size_t operator()(const quillfern::AlertClear& clear) const noexcept;
};
