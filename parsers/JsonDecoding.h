// Strict decoding of service replies into parser records. Keys match exactly; a missing key or
// JSON null leaves an optional field absent; any declared key holding another JSON type fails
// the whole reply, as does a missing required key. Undeclared keys are ignored.
//
// The helpers signal a failure by throwing JsonDecodeFailure, which decodeJson() turns into the
// returned error: a record decoder then reads as a straight list of fields. The exception never
// leaves this library.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/ParseError.h"

namespace quillfern::json {

using Json = nlohmann::json;

struct JsonDecodeFailure {
  ParseError error;
};

// Replies nest far less than this; deeper input is refused before it is built.
inline constexpr int kMaxDepth = 256;

// Parses `bytes` (which must be one JSON object) and hands it to `decode`, which reads the
// record out of it with the helpers below.
template <class Decode>
auto decodeJson(std::string_view bytes, Decode decode)
    -> std::expected<decltype(decode(std::declval<const Json&>())), ParseError>;

// The field's value when the key is present and not null. Throws unless it is an object.
const Json* objectField(const Json& object, const char* key, const std::string& path);
// Throws unless the field is an array (or absent/null, giving none).
const Json* arrayField(const Json& object, const char* key, const std::string& path);

std::optional<std::string> optionalString(const Json& object, const char* key,
                                          const std::string& path);
std::string requiredString(const Json& object, const char* key, const std::string& path);
std::optional<int64_t> optionalInteger(const Json& object, const char* key,
                                       const std::string& path);

// Throws unless `value` is an object; for array entries, which may not be null.
void expectObject(const Json& value, const std::string& path);
// Throws for a required key that is missing or null.
[[noreturn]] void missing(const std::string& path);

// Decodes each entry of an optional array of records with `decodeEntry(entry, entryPath)`.
template <class T, class DecodeEntry>
std::optional<std::vector<T>> optionalRecords(const Json& object, const char* key,
                                              const std::string& path, DecodeEntry decodeEntry) {
  const Json* array = arrayField(object, key, path);
  if (array == nullptr) return std::nullopt;
  std::vector<T> out;
  out.reserve(array->size());
  for (size_t i = 0; i < array->size(); ++i) {
    const std::string entryPath = path + "." + key + "[" + std::to_string(i) + "]";
    expectObject((*array)[i], entryPath);
    out.push_back(decodeEntry((*array)[i], entryPath));
  }
  return out;
}

std::expected<Json, ParseError> parse(std::string_view bytes);

template <class Decode>
auto decodeJson(std::string_view bytes, Decode decode)
    -> std::expected<decltype(decode(std::declval<const Json&>())), ParseError> {
  auto root = parse(bytes);
  if (!root) return std::unexpected(root.error());
  try {
    expectObject(*root, "$");
    return decode(*root);
  } catch (const JsonDecodeFailure& failure) {
    return std::unexpected(failure.error);
  }
}

}  // namespace quillfern::json
