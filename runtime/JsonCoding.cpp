/*
 * Checks JSON values against the types the records expect and builds JSON back from them, handing
 * failures back as a JsonError with the path of the failing value. Text enters through
 * parseJsonText, which limits nesting before anything walks the tree; keys may then be renamed by
 * convertFromSnakeCase, and the readers check kind and range before they convert. On the way out,
 * numbers are checked, members are gathered by JsonObjectWriter and jsonText makes the text. No
 * state is kept between calls, but object readers and enumeration cases point into the caller's
 * JSON value.
 */
#include "runtime/JsonCoding.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <utility>

#include "platform/JsonNesting.h"

namespace quillfern {
namespace json_detail {

// "queries[0]" and "status" give "queries[0].status"; at the top level the key stands alone,
// without a leading dot.
std::string memberPath(const std::string& path, std::string_view key) {
  if (path.empty()) return std::string(key);
  std::string out = path;
  out.push_back('.');
  out.append(key);
  return out;
}

std::string elementPath(const std::string& path, std::size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

// The three ways nlohmann stores a number share one name, since the difference means nothing to
// whoever reads the message.
std::string_view kindName(const Json& json) {
  switch (json.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "a number";
    case Json::value_t::binary:
      return "binary data";
    case Json::value_t::discarded:
      break;
  }
  return "nothing";
}

// The expected type goes both into the sentence and into the `type` field, so a caller can test it
// without taking the text apart.
JsonError typeMismatch(const std::string& path, std::string_view expected, const Json& found) {
  return JsonError{JsonErrorKind::typeMismatch, path,
                   "Expected to decode " + std::string(expected) + " but found " +
                       std::string(kindName(found)) + " instead.",
                   std::string(expected)};
}

namespace {

// The number is shown as dump() prints it, not as it stood in the source text: 1e3 appears as
// 1000.0.
JsonError doesNotFit(const std::string& path, const Json& json, std::string_view typeName) {
  return JsonError{
      JsonErrorKind::dataCorrupted, path,
      "Parsed JSON number <" + json.dump() + "> does not fit in " + std::string(typeName) + "."};
}

}  // namespace

// Branches on how nlohmann stored the number, because each form needs its own range check before
// the cast. The unsigned test has to come first, since is_number_integer() is also true for
// unsigned values.
JsonResult<std::int64_t> readSigned(const Json& json, const std::string& path, std::int64_t min,
                                    std::int64_t max, std::string_view typeName) {
  // Checked before any get<>: nlohmann would silently truncate 1.5 to 1.
  if (json.is_number_unsigned()) {
    auto v = json.get<std::uint64_t>();
    // Compared as unsigned, so that 9223372036854775808 is refused here instead of turning
    // negative in the cast below. This needs a `max` that is not negative.
    if (v > static_cast<std::uint64_t>(max))
      return std::unexpected(doesNotFit(path, json, typeName));
    return static_cast<std::int64_t>(v);
  }
  if (json.is_number_integer()) {
    auto v = json.get<std::int64_t>();
    if (v < min || v > max) return std::unexpected(doesNotFit(path, json, typeName));
    return v;
  }
  if (json.is_number_float()) {
    // 2.0 or 1e3 are whole numbers written in float form; a fraction never is.
    double d = json.get<double>();
    // For 64 bits, `max` rounds up to 2^63 as a double, so the last test alone would let 2^63
    // through and the cast would overflow. -min is exactly 2^63 and closes that gap. The test
    // relies on min being -(max + 1), as in the Int32 and Int64 codecs; with a min of 0 it would
    // refuse every float that is not negative.
    if (!std::isfinite(d) || std::trunc(d) != d || d < static_cast<double>(min) ||
        d >= -static_cast<double>(min) || d > static_cast<double>(max))
      return std::unexpected(doesNotFit(path, json, typeName));
    return static_cast<std::int64_t>(d);
  }
  return std::unexpected(typeMismatch(path, typeName, json));
}

JsonResult<std::uint64_t> readUnsigned(const Json& json, const std::string& path,
                                       std::string_view typeName) {
  if (json.is_number_unsigned()) return json.get<std::uint64_t>();
  if (json.is_number_integer()) {
    // nlohmann keeps non-negative integers as unsigned, so a signed one here is negative.
    auto v = json.get<std::int64_t>();
    if (v < 0) return std::unexpected(doesNotFit(path, json, typeName));
    // A Json built in code from a signed integer, as JsonCodec<std::int64_t>::write does, keeps a
    // non-negative number as signed and is accepted here.
    return static_cast<std::uint64_t>(v);
  }
  if (json.is_number_float()) {
    double d = json.get<double>();
    // The bound is 2^64, which a double holds exactly and which is the first value too large,
    // hence >= and not >. A fraction such as 1.5 fails the trunc test.
    if (!std::isfinite(d) || std::trunc(d) != d || d < 0 || d >= 18446744073709551616.0)
      return std::unexpected(doesNotFit(path, json, typeName));
    return static_cast<std::uint64_t>(d);
  }
  return std::unexpected(typeMismatch(path, typeName, json));
}

// Refuses NaN and both infinities, because JSON has no way to write them; negative infinity is
// reported as "infinity" too.
JsonResult<Json> writeDouble(double value, const std::string& path) {
  if (!std::isfinite(value))
    return std::unexpected(JsonError{JsonErrorKind::invalidValue, path,
                                     "Unable to encode Double." +
                                         std::string(std::isnan(value) ? "nan" : "infinity") +
                                         " directly in JSON."});
  return Json(value);
}

JsonResult<Json> writeFloat(float value, const std::string& path) {
  if (!std::isfinite(value))
    return std::unexpected(JsonError{JsonErrorKind::invalidValue, path,
                                     "Unable to encode Float." +
                                         std::string(std::isnan(value) ? "nan" : "infinity") +
                                         " directly in JSON."});
  // Write the float's shortest decimal form (0.1, not 0.10000000149011612); reading that back
  // as a double and narrowing it gives the same float.
  char buffer[32];
  // Without a precision, to_chars picks the shortest digits that read back to the same float,
  // which fit well within 32 bytes. It writes no terminator, so one is added below for strtod.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return Json(static_cast<double>(value));
  *end = '\0';
  return Json(std::strtod(buffer, nullptr));
}

}  // namespace json_detail

// The range is checked before narrowing, because casting a finite double beyond the float range is
// undefined: 1e39 is refused. Lost precision is accepted, so 0.1 becomes the nearest float.
JsonResult<float> JsonCodec<float>::read(const Json& json, const std::string& path) {
  if (!json.is_number()) return std::unexpected(json_detail::typeMismatch(path, "Float", json));
  double d = json.get<double>();
  if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
    return std::unexpected(
        JsonError{JsonErrorKind::dataCorrupted, path,
                  "Parsed JSON number <" + json.dump() + "> does not fit in Float."});
  return static_cast<float>(d);
}

// A value that is not a string is a type mismatch, while a string that Uuid::parse rejects is
// corrupted data, so callers can tell the two apart.
JsonResult<Uuid> JsonCodec<Uuid>::read(const Json& json, const std::string& path) {
  if (!json.is_string()) return std::unexpected(json_detail::typeMismatch(path, "UUID", json));
  auto id = Uuid::parse(json.get_ref<const std::string&>());
  if (!id)
    return std::unexpected(JsonError{JsonErrorKind::dataCorrupted, path,
                                     "Attempted to decode UUID from invalid UUID string."});
  return *id;
}

std::string JsonError::message() const {
  // This local hides the member of the same name, which is why the switch says this->kind.
  std::string_view kind;
  switch (this->kind) {
    case JsonErrorKind::syntax:
      kind = "syntax error";
      break;
    case JsonErrorKind::keyNotFound:
      kind = "key not found";
      break;
    case JsonErrorKind::valueNotFound:
      kind = "value not found";
      break;
    case JsonErrorKind::typeMismatch:
      kind = "type mismatch";
      break;
    case JsonErrorKind::dataCorrupted:
      kind = "data corrupted";
      break;
    case JsonErrorKind::invalidValue:
      kind = "invalid value";
      break;
    case JsonErrorKind::tooDeep:
      kind = "nesting too deep";
      break;
  }
  std::string out(kind);
  out += " at ";
  // An empty path means the whole document, so the line reads "syntax error at the top level: ..."
  // and has no gap.
  out += path.empty() ? std::string("the top level") : path;
  out += ": ";
  out += description;
  return out;
}

// The reader keeps a pointer to `json`, not a copy, so the value must outlive it. A value that is
// no object sets the error at once, which turns every later read into a no-op.
JsonObjectReader::JsonObjectReader(const Json& json, std::string path) : path_(std::move(path)) {
  if (json.is_object())
    object_ = &json;
  else
    error_ = json_detail::typeMismatch(path_, "a keyed container", json);
}

// A null pointer means that the key is missing or that the value was no object. A member holding
// JSON null gives a valid pointer, so callers have to test is_null() themselves.
const Json* JsonObjectReader::member(std::string_view key) const {
  if (object_ == nullptr) return nullptr;
  auto it = object_->find(key);
  return it == object_->end() ? nullptr : &*it;
}

// Callable only on an rvalue, because it moves the object or the error out and leaves the writer
// spent. A kept error wins even if other members were written before it.
JsonResult<Json> JsonObjectWriter::finish() && {
  if (error_) return std::unexpected(std::move(*error_));
  return std::move(object_);
}

// With the case names "waiting" and "done", {"done": {}, "note": 1} gives index 1 and the empty
// object, since "note" matches no case.
JsonResult<JsonCase> readJsonCase(const Json& json, const std::string& path,
                                  std::string_view enumName,
                                  std::span<const std::string_view> caseNames) {
  if (!json.is_object()) return std::unexpected(json_detail::typeMismatch(path, enumName, json));
  std::optional<JsonCase> found;
  std::size_t count = 0;
  // Goes through the known names instead of the object's members, and does not stop at the first
  // hit, so that a second case is noticed.
  for (std::size_t i = 0; i < caseNames.size(); ++i) {
    auto it = json.find(caseNames[i]);
    if (it == json.end()) continue;
    ++count;
    found = JsonCase{i, &*it};
  }
  // Refuses no case as well as several; past this check `found` is set, which the dereferences
  // below depend on.
  if (count != 1)
    return std::unexpected(JsonError{JsonErrorKind::typeMismatch, path,
                                     "Invalid number of keys found, expected one.",
                                     std::string(enumName)});
  // The path is extended by the case name here, because the fault lies in the case's value and not
  // in the enclosing object.
  if (!found->inner->is_object())
    return std::unexpected(
        json_detail::typeMismatch(json_detail::memberPath(path, caseNames[found->index]),
                                  "a keyed container", *found->inner));
  // `inner` points into `json`, so the result is valid only as long as that value lives unchanged.
  return *found;
}

// "done" with the default inner value gives {"done": {}}, the form readJsonCase accepts.
Json writeJsonCase(std::string_view caseName, Json inner) {
  Json out = Json::object();
  out[std::string(caseName)] = std::move(inner);
  return out;
}

bool jsonNestsDeeperThan(std::string_view text, int limit) {
  return platform::jsonNestsDeeperThan(text, limit);
}

JsonResult<Json> parseJsonText(std::string_view text) {
  // nlohmann-json parses any depth with a stack of its own, but most of what is done with the
  // value afterwards recurses: the depth is refused before a tree is built.
  if (jsonNestsDeeperThan(text, kMaxJsonDepth))
    return std::unexpected(JsonError{JsonErrorKind::tooDeep, "",
                                     "The given data nests deeper than " +
                                         std::to_string(kMaxJsonDepth) + " levels."});
  // With exceptions off, malformed text yields a discarded value. That differs from the text null,
  // which is valid JSON and is returned as a null value.
  Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded())
    return std::unexpected(
        JsonError{JsonErrorKind::syntax, "", "The given data was not valid JSON."});
  return json;
}

// Sets the outer underscores aside, converts the body between them and puts them back. For
// "_access_token_" the body is "access_token" and the result "_accessToken_".
std::string fromSnakeCase(std::string_view key) {
  const auto first = key.find_first_not_of('_');
  // An empty key or one of underscores alone has no body and is returned as it is.
  if (first == std::string_view::npos) return std::string(key);
  const auto last = key.find_last_not_of('_');
  const std::string_view body = key.substr(first, last - first + 1);
  // Returned before any change of case, so "userID" stays the same, whereas "user_ID" becomes
  // "userId".
  if (body.find('_') == std::string_view::npos) return std::string(key);
  // Only ASCII letters change, whatever the locale; the bytes of multi-byte UTF-8 characters pass
  // through untouched.
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  std::string out(key.substr(0, first));
  bool firstPart = true;
  std::size_t start = 0;
  while (start <= body.size()) {
    // When no underscore is left, find gives npos and min cuts it to the body's end; `start` then
    // moves past the end and the loop stops.
    const auto end = std::min(body.find('_', start), body.size());
    const std::string_view part = body.substr(start, end - start);
    for (std::size_t i = 0; i < part.size(); ++i) {
      out += (!firstPart && i == 0) ? upper(part[i]) : lower(part[i]);
    }
    // A doubled underscore gives an empty part that adds nothing: "a__b" becomes "aB".
    if (!part.empty()) firstPart = false;
    start = end + 1;
  }
  out += key.substr(last + 1);
  return out;
}

Json convertFromSnakeCase(const Json& json) {
  // A stack of (source, place of its copy) instead of recursion: the value may come from any
  // parse and nest as deep as its text did. Every place is an element of an array that is no
  // longer resized, or a member of an object (std::map nodes do not move), so it stays valid
  // until it is filled.
  Json out;
  std::vector<std::pair<const Json*, Json*>> pending{{&json, &out}};
  while (!pending.empty()) {
    const auto [from, to] = pending.back();
    pending.pop_back();
    if (from->is_array()) {
      *to = Json::array();
      auto& elements = to->get_ref<Json::array_t&>();
      // Sized before any element's address is taken, since growing the array later would move the
      // elements and leave the pending pointers dangling.
      elements.resize(from->size());
      for (std::size_t i = 0; i < elements.size(); ++i)
        pending.emplace_back(&(*from)[i], &elements[i]);
    } else if (from->is_object()) {
      *to = Json::object();
      auto& members = to->get_ref<Json::object_t&>();
      // Backwards, so that of two keys with one converted name the later one is kept.
      for (auto it = from->rbegin(); it != from->rend(); ++it) {
        // try_emplace leaves an existing slot alone. In {"accessToken": 1, "access_token": 2} the
        // second key is met first on the way back, so 2 is kept.
        auto [slot, added] = members.try_emplace(fromSnakeCase(it.key()));
        // A value that lost its name to another key is not queued, so it cannot overwrite the slot
        // already taken.
        if (added) pending.emplace_back(&it.value(), &slot->second);
      }
    } else {
      *to = *from;
    }
  }
  return out;
}

// The -1 turns off line breaks and indentation, and `false` keeps non-ASCII characters as UTF-8
// instead of escaping them.
std::string jsonText(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quillfern
