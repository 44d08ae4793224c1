/*
 * Turns reply bytes into a JSON tree and reads typed fields out of it. parse() runs first and
 * returns its failures as an error; the field readers then work on the finished tree and throw
 * JsonDecodeFailure, which decodeJson() catches. They look keys up through present(), so null and
 * absent are the same to them before the type is checked.
 */
#include "parsers/JsonDecoding.h"

namespace quillfern::json {
namespace {

// Thrown because a callback returning false would only drop the value and let the parse go on. It
// is no std::exception, so parse() catches it separately.
struct TooDeep {};

[[noreturn]] void wrongType(const std::string& path, const char* expected) {
  throw JsonDecodeFailure{
      ParseError{ParseErrorCode::jsonWrongType, path + ": expected " + expected}};
}

// The pointer leads into `object` and is good only while that tree lives unchanged. find() on a
// non-object finds nothing, so check the type first.
const Json* present(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

std::expected<Json, ParseError> parse(std::string_view bytes) {
  try {
    // The callback sees every value with its depth; stopping here keeps a hostile reply from
    // building an arbitrarily deep tree.
    const Json::parser_callback_t limitDepth = [](int depth, Json::parse_event_t, Json&) {
      // The outermost value has depth 0: a number inside 257 nested arrays is refused, one inside
      // 256 passes.
      if (depth > kMaxDepth) throw TooDeep{};
      return true;
    };
    return Json::parse(bytes.begin(), bytes.end(), limitDepth);
  } catch (const Json::parse_error& e) {
    // e.what() quotes the bytes last read, which are the document's own; only the offset is kept.
    return std::unexpected(
        ParseError{ParseErrorCode::jsonSyntax, "invalid JSON at byte " + std::to_string(e.byte)});
  } catch (const TooDeep&) {
    return std::unexpected(
        ParseError{ParseErrorCode::jsonTooDeep, "nested deeper than " + std::to_string(kMaxDepth)});
  } catch (const std::exception&) {
    // Reached, for example, by 1e999, which overflows a double and raises out_of_range instead of
    // parse_error.
    return std::unexpected(ParseError{ParseErrorCode::jsonSyntax, "invalid JSON"});
  }
}

void expectObject(const Json& value, const std::string& path) {
  if (!value.is_object()) wrongType(path, "an object");
}

void missing(const std::string& path) {
  throw JsonDecodeFailure{ParseError{ParseErrorCode::jsonMissingKey, path + ": missing"}};
}

const Json* objectField(const Json& object, const char* key, const std::string& path) {
  const Json* v = present(object, key);
  if (v != nullptr && !v->is_object()) wrongType(path + "." + key, "an object");
  return v;
}

const Json* arrayField(const Json& object, const char* key, const std::string& path) {
  const Json* v = present(object, key);
  if (v != nullptr && !v->is_array()) wrongType(path + "." + key, "an array");
  return v;
}

std::optional<std::string> optionalString(const Json& object, const char* key,
                                          const std::string& path) {
  const Json* v = present(object, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) wrongType(path + "." + key, "a string");
  return v->get<std::string>();
}

std::string requiredString(const Json& object, const char* key, const std::string& path) {
  auto v = optionalString(object, key, path);
  // missing() does not return, so `v` holds a value below; an empty string counts as present.
  if (!v) missing(path + "." + key);
  return std::move(*v);
}

std::optional<int64_t> optionalInteger(const Json& object, const char* key,
                                       const std::string& path) {
  const Json* v = present(object, key);
  if (v == nullptr) return std::nullopt;
  // Only integer tokens: 1.5 (and 1.0) are refused, as is anything beyond the signed range.
  if (v->is_number_unsigned()) {
    const auto u = v->get<uint64_t>();
    // The parser stores non-negative integers unsigned; 9223372036854775808 would turn negative in
    // the cast.
    if (u > static_cast<uint64_t>(INT64_MAX)) wrongType(path + "." + key, "a 64-bit integer");
    return static_cast<int64_t>(u);
  }
  if (!v->is_number_integer()) wrongType(path + "." + key, "an integer");
  return v->get<int64_t>();
}

}  // namespace quillfern::json
