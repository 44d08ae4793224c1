/*
 * Reads members of JSON bodies with strict types and reports a failure as a readable reason.
 * parseObject makes sure that the top level is an object; the typed readers then use member to
 * check presence and a shared codec to check the type, and text turns a body back into a string. A
 * missing key and a null give different reasons.
 */
#include "runtime/StrictJson.h"

#include "runtime/JsonCoding.h"

namespace quillfern::strict_json {
namespace {

std::string quoted(std::string_view key) {
  std::string out;
  out.reserve(key.size() + 2);
  out.append(1, '"').append(key).append(1, '"');
  return out;
}

// The member, or the reason it cannot be read at all.
std::expected<const nlohmann::json*, Reason> member(const nlohmann::json& object,
                                                    std::string_view key) {
  // On a value that is no object, find gives end(), which would read as a missing key; this check
  // keeps the two cases apart.
  if (!object.is_object()) return std::unexpected("expected a JSON object");
  const auto it = object.find(key);
  if (it == object.end()) return std::unexpected("key not found: " + quoted(key));
  if (it->is_null()) return std::unexpected("value missing (null) for key " + quoted(key));
  // Points into object, so it is valid only as long as object lives unchanged.
  return &*it;
}

// Reads a present member through the shared strict codecs, so these bodies obey exactly the
// type rules of every other record.
template <class T>
std::expected<T, Reason> read(const nlohmann::json& object, std::string_view key) {
  auto value = member(object, key);
  if (!value) return std::unexpected(value.error());
  auto result = JsonCodec<T>::read(**value, std::string(key));
  if (!result) return std::unexpected(result.error().message());
  return std::move(*result);
}

}  // namespace

std::expected<nlohmann::json, Reason> parseObject(std::string_view text) {
  auto value = parseJsonText(text);
  if (!value) return std::unexpected(value.error().message());
  if (!value->is_object()) return std::unexpected("expected a JSON object at the top level");
  return std::move(*value);
}

std::expected<std::string, Reason> string(const nlohmann::json& object, std::string_view key) {
  return read<std::string>(object, key);
}

std::expected<std::optional<std::string>, Reason> optionalString(const nlohmann::json& object,
                                                                 std::string_view key) {
  // Without this check a body that is no object would pass for one that merely lacks the key.
  if (!object.is_object()) return std::unexpected("expected a JSON object");
  const auto it = object.find(key);
  // Absent and null both count as no value; a present member of another type is still an error.
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  return read<std::string>(object, key);
}

std::expected<int64_t, Reason> int64(const nlohmann::json& object, std::string_view key) {
  return read<std::int64_t>(object, key);
}

std::expected<bool, Reason> boolean(const nlohmann::json& object, std::string_view key) {
  return read<bool>(object, key);
}

std::expected<nlohmann::json, Reason> object(const nlohmann::json& parent, std::string_view key) {
  auto value = member(parent, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_object())
    return std::unexpected("type mismatch for key " + quoted(key) + ": expected an object");
  // Returns a copy, so the result may outlive parent.
  return **value;
}

// Gives compact output with members in insertion order and non-ASCII characters left unescaped.
// Invalid UTF-8 is replaced by U+FFFD, where the default handler would throw.
std::string text(const nlohmann::ordered_json& body) {
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace quillfern::strict_json
