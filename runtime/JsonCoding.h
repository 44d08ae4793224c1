// Strict JSON coding for the shared records, written once and used by every record.
//
// nlohmann-json on its own is lenient in ways that would corrupt stored data: get<int>() turns
// 1.5 into 1, and a NaN is written as null (which then reads back as "absent"). These helpers
// check the JSON kind first, refuse fractions and out-of-range numbers, refuse to write a
// non-finite float, and report where in the document a failure happened.
//
// A record `R` takes part by providing
//   static JsonResult<R> fromJson(const Json& json, const std::string& path);
//   JsonResult<Json> toJson(const std::string& path = {}) const;
// or by specializing JsonCodec<R> (enumerations do this).
#pragma once

#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/Uuid.h"

namespace quillfern {

using Json = nlohmann::json;

enum class JsonErrorKind {
  syntax,         // the text is not JSON at all
  keyNotFound,    // a required member is missing
  valueNotFound,  // a required member is null
  typeMismatch,   // a value of the wrong JSON kind, or an enumeration object with != 1 case
  dataCorrupted,  // the right kind but an unusable value (fraction, out of range, bad UUID)
  invalidValue,   // writing: a value that JSON cannot hold (NaN, infinity)
  tooDeep,        // the text nests arrays and objects deeper than kMaxJsonDepth
};

// Arrays and objects nest at most this deep in any text that is parsed. No record or reply
// comes near it, while everything that walks a parsed value (copying, writing, comparing, the
// record readers) recurses once per level: a 50 KB text of nested brackets would otherwise
// overflow the stack.
inline constexpr int kMaxJsonDepth = 256;

struct JsonError {
  JsonErrorKind kind;
  std::string path;  // coding path of the failing value: "queries[0].status"; "" at the top
  std::string description;
  // For a type mismatch: the type that was expected (an enumeration's name, "Int32", ...).
  std::string type = {};

  // One readable line: kind, path and description.
  std::string message() const;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

template <class T>
using JsonResult = std::expected<T, JsonError>;

namespace json_detail {
std::string memberPath(const std::string& path, std::string_view key);
std::string elementPath(const std::string& path, std::size_t index);
std::string_view kindName(const Json& json);
JsonError typeMismatch(const std::string& path, std::string_view expected, const Json& found);
JsonResult<std::int64_t> readSigned(const Json& json, const std::string& path, std::int64_t min,
                                    std::int64_t max, std::string_view typeName);
JsonResult<std::uint64_t> readUnsigned(const Json& json, const std::string& path,
                                       std::string_view typeName);
JsonResult<Json> writeFloat(float value, const std::string& path);
JsonResult<Json> writeDouble(double value, const std::string& path);
}  // namespace json_detail

template <class T>
struct JsonCodec {
  static JsonResult<T> read(const Json& json, const std::string& path) {
    return T::fromJson(json, path);
  }
  static JsonResult<Json> write(const T& value, const std::string& path) {
    return value.toJson(path);
  }
};

template <>
struct JsonCodec<std::string> {
  static JsonResult<std::string> read(const Json& json, const std::string& path) {
    if (!json.is_string()) return std::unexpected(json_detail::typeMismatch(path, "String", json));
    return json.get<std::string>();
  }
  static JsonResult<Json> write(const std::string& value, const std::string&) {
    return Json(value);
  }
};

template <>
struct JsonCodec<bool> {
  static JsonResult<bool> read(const Json& json, const std::string& path) {
    if (!json.is_boolean()) return std::unexpected(json_detail::typeMismatch(path, "Bool", json));
    return json.get<bool>();
  }
  static JsonResult<Json> write(bool value, const std::string&) { return Json(value); }
};

template <>
struct JsonCodec<std::int32_t> {
  static JsonResult<std::int32_t> read(const Json& json, const std::string& path) {
    auto v = json_detail::readSigned(json, path, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max(), "Int32");
    if (!v) return std::unexpected(v.error());
    return static_cast<std::int32_t>(*v);
  }
  static JsonResult<Json> write(std::int32_t value, const std::string&) { return Json(value); }
};

template <>
struct JsonCodec<std::int64_t> {
  static JsonResult<std::int64_t> read(const Json& json, const std::string& path) {
    return json_detail::readSigned(json, path, std::numeric_limits<std::int64_t>::min(),
                                   std::numeric_limits<std::int64_t>::max(), "Int64");
  }
  static JsonResult<Json> write(std::int64_t value, const std::string&) { return Json(value); }
};

template <>
struct JsonCodec<std::uint64_t> {
  static JsonResult<std::uint64_t> read(const Json& json, const std::string& path) {
    return json_detail::readUnsigned(json, path, "UInt64");
  }
  static JsonResult<Json> write(std::uint64_t value, const std::string&) { return Json(value); }
};

template <>
struct JsonCodec<double> {
  static JsonResult<double> read(const Json& json, const std::string& path) {
    if (!json.is_number()) return std::unexpected(json_detail::typeMismatch(path, "Double", json));
    return json.get<double>();
  }
  static JsonResult<Json> write(double value, const std::string& path) {
    return json_detail::writeDouble(value, path);
  }
};

template <>
struct JsonCodec<float> {
  static JsonResult<float> read(const Json& json, const std::string& path);
  static JsonResult<Json> write(float value, const std::string& path) {
    return json_detail::writeFloat(value, path);
  }
};

template <>
struct JsonCodec<Uuid> {
  static JsonResult<Uuid> read(const Json& json, const std::string& path);
  static JsonResult<Json> write(const Uuid& value, const std::string&) {
    return Json(value.toString());
  }
};

template <class T>
struct JsonCodec<std::vector<T>> {
  static JsonResult<std::vector<T>> read(const Json& json, const std::string& path) {
    if (!json.is_array()) return std::unexpected(json_detail::typeMismatch(path, "Array", json));
    std::vector<T> out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
      // Array elements are never optional: a null element is a wrong kind, not an absence.
      auto element = JsonCodec<T>::read(json[i], json_detail::elementPath(path, i));
      if (!element) return std::unexpected(element.error());
      out.push_back(std::move(*element));
    }
    return out;
  }
  static JsonResult<Json> write(const std::vector<T>& values, const std::string& path) {
    Json out = Json::array();
    for (std::size_t i = 0; i < values.size(); ++i) {
      auto element = JsonCodec<T>::write(values[i], json_detail::elementPath(path, i));
      if (!element) return std::unexpected(element.error());
      out.push_back(std::move(*element));
    }
    return out;
  }
};

// Reads the members of one JSON object into fields. The first failure is kept and every later
// read does nothing, so a record's reader is a flat list of reads and one check at the end:
//   JsonObjectReader r(json, path);
//   r.read("id", out.id);
//   r.read("icon", out.icon);   // std::optional field: missing or null gives absent
//   if (!r) return std::unexpected(r.error());
class JsonObjectReader {
 public:
  JsonObjectReader(const Json& json, std::string path);

  template <class T>
  void read(std::string_view key, T& field) {
    if (error_) return;
    const Json* value = member(key);
    std::string at = json_detail::memberPath(path_, key);
    if (value == nullptr) {
      error_ = JsonError{JsonErrorKind::keyNotFound, at,
                         "No value associated with key \"" + std::string(key) + "\"."};
      return;
    }
    if (value->is_null()) {
      error_ = JsonError{JsonErrorKind::valueNotFound, at,
                         "Expected a value for \"" + std::string(key) + "\" but found null."};
      return;
    }
    auto result = JsonCodec<T>::read(*value, at);
    if (!result) {
      error_ = result.error();
      return;
    }
    field = std::move(*result);
  }

  template <class T>
  void read(std::string_view key, std::optional<T>& field) {
    if (error_) return;
    const Json* value = member(key);
    if (value == nullptr || value->is_null()) {
      field.reset();
      return;
    }
    auto result = JsonCodec<T>::read(*value, json_detail::memberPath(path_, key));
    if (!result) {
      error_ = result.error();
      return;
    }
    field = std::move(*result);
  }

  explicit operator bool() const { return !error_.has_value(); }
  const JsonError& error() const { return *error_; }
  const std::string& path() const { return path_; }
  // The member under `key`, or null when missing (for hand-written special cases).
  const Json* member(std::string_view key) const;

 private:
  const Json* object_ = nullptr;
  std::string path_;
  std::optional<JsonError> error_;
};

// Writes fields as members of one JSON object; an absent optional field is left out (never
// null). The first failure (a non-finite number somewhere inside) is kept.
class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(std::string path = {}) : path_(std::move(path)) {}

  template <class T>
  void write(std::string_view key, const T& field) {
    if (error_) return;
    auto value = JsonCodec<T>::write(field, json_detail::memberPath(path_, key));
    if (!value) {
      error_ = value.error();
      return;
    }
    object_[std::string(key)] = std::move(*value);
  }

  template <class T>
  void write(std::string_view key, const std::optional<T>& field) {
    if (field) write(key, *field);
  }

  JsonResult<Json> finish() &&;

 private:
  std::string path_;
  Json object_ = Json::object();
  std::optional<JsonError> error_;
};

// The coding of an enumeration without raw values: an object with exactly one member named
// after the case, holding an object (empty, or with the payload under "_0").
//
// Finds the one member whose key is among `caseNames` (other members are ignored) and checks
// that it holds an object. Returns the index into `caseNames` and that inner object.
struct JsonCase {
  std::size_t index;
  const Json* inner;
};
JsonResult<JsonCase> readJsonCase(const Json& json, const std::string& path,
                                  std::string_view enumName,
                                  std::span<const std::string_view> caseNames);
Json writeJsonCase(std::string_view caseName, Json inner = Json::object());

// Parses text and reads one value; fails with `syntax` when the text is not JSON and with
// `tooDeep` when it nests deeper than kMaxJsonDepth. Every text from outside (a server's reply,
// a file) is parsed here rather than by nlohmann-json directly.
JsonResult<Json> parseJsonText(std::string_view text);
// Whether arrays and objects in `text` nest deeper than `limit` (brackets inside strings do
// not count); exact for JSON text, and a single pass that builds nothing.
bool jsonNestsDeeperThan(std::string_view text, int limit);
// Compact UTF-8 text of a JSON value. Ill-formed UTF-8 inside strings is replaced by U+FFFD
// rather than failing, so one bad byte in a crawled title cannot make a record unstorable.
std::string jsonText(const Json& json);

template <class T>
JsonResult<T> decodeJson(std::string_view text) {
  auto json = parseJsonText(text);
  if (!json) return std::unexpected(json.error());
  return JsonCodec<T>::read(*json, "");
}

// The keys of every object, at any depth, in snake case turned into the records' names:
// "access_token" becomes "accessToken" (first part lower case, every further part with an
// upper-case first letter and lower-case rest). Keys without an inner underscore stay as they
// are, and so do leading and trailing underscores. The conversion walks the value with a
// stack of its own, so any depth is safe; when two keys of one object convert to the same
// name, the later one (in key order) wins.
std::string fromSnakeCase(std::string_view key);
Json convertFromSnakeCase(const Json& json);

// `decodeJson` for the replies of services that send snake-case keys.
template <class T>
JsonResult<T> decodeSnakeCaseJson(std::string_view text) {
  auto json = parseJsonText(text);
  if (!json) return std::unexpected(json.error());
  return JsonCodec<T>::read(convertFromSnakeCase(*json), "");
}

template <class T>
JsonResult<std::string> encodeJson(const T& value) {
  auto json = JsonCodec<T>::write(value, "");
  if (!json) return std::unexpected(json.error());
  return jsonText(*json);
}

}  // namespace quillfern

// A record's `fromJson` written as a flat list of reads into `out` through the reader `r`:
//   QUILLFERN_JSON_RECORD(Record)
//   r.read("id", out.id);
//   QUILLFERN_JSON_RECORD_END
#define QUILLFERN_JSON_RECORD(Record)                                              \
  JsonResult<Record> Record::fromJson(const Json& json, const std::string& path) { \
    Record out;                                                                    \
    JsonObjectReader r(json, path);
#define QUILLFERN_JSON_RECORD_END            \
  if (!r) return std::unexpected(r.error()); \
  return out;                                \
  }
