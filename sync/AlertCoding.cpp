/*
 * Converts alert records, their types and urgencies to and from JSON, and hashes the records. The
 * record codecs build on the type and urgency codecs, and each read function fills a default
 * record and returns it only if the reader reports no error. Reader and writer of a record use the
 * same keys, so a key must be changed in both or written alerts no longer read back.
 */
#include "sync/AlertCoding.h"

#include <array>
#include <functional>

namespace quillfern {
namespace {

// The order must match the numeric values of AlertType, since caseName indexes this array by value
// and the read function casts the found index back: "readFailure" is at index 1 and so reads as
// the type with value 1. Reordering would silently change which type a stored name gives.
constexpr std::array<std::string_view, 6> kTypeCases = {
    "wip", "readFailure", "networkError", "permissionError", "userActionNeeded", "actionDone"};

// The shifts of the old seed make the result depend on the order of the calls, and the added
// constant lets a zero value still change a zero seed: with both 0, the seed becomes the constant
// itself.
void mix(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9E3779B97F4A7C15ULL + (seed << 6) + (seed >> 2);
}

// Mixing in the presence flag first keeps an absent value apart from a present one that hashes to
// 0: the former mixes 0 only, the latter 1 and then 0.
template <class T>
void mixOptional(std::size_t& seed, const std::optional<T>& value) {
  mix(seed, value.has_value());
  if (value) mix(seed, std::hash<T>{}(*value));
}

}  // namespace

// No range check: the value must be one of the six types, or the index runs past the array.
std::string_view caseName(AlertType type) { return kTypeCases[static_cast<std::size_t>(type)]; }

// The check comes before the cast so that no value outside the enumeration gets through; 0 and 5
// both give nothing.
std::optional<AlertUrgency> alertUrgencyFromRaw(std::int64_t raw) {
  if (raw < 1 || raw > 4) return std::nullopt;
  return static_cast<AlertUrgency>(raw);
}

JsonResult<AlertType> JsonCodec<AlertType>::read(const Json& json, const std::string& path) {
  auto found = readJsonCase(json, path, "AlertType", kTypeCases);
  if (!found) return std::unexpected(found.error());
  return static_cast<AlertType>(found->index);
}

JsonResult<Json> JsonCodec<AlertType>::write(AlertType type, const std::string&) {
  return writeJsonCase(caseName(type));
}

// Fails in two stages: JSON that does not read as a 32-bit integer returns that codec's own error,
// while an integer outside 1 to 4, such as 7, becomes a dataCorrupted error naming the number.
JsonResult<AlertUrgency> JsonCodec<AlertUrgency>::read(const Json& json, const std::string& path) {
  auto raw = JsonCodec<std::int32_t>::read(json, path);
  if (!raw) return std::unexpected(raw.error());
  auto urgency = alertUrgencyFromRaw(*raw);
  if (!urgency)
    return std::unexpected(JsonError{
        JsonErrorKind::dataCorrupted, path,
        "Cannot initialize AlertUrgency from invalid Int32 value " + std::to_string(*raw)});
  return *urgency;
}

JsonResult<Json> JsonCodec<AlertUrgency>::write(AlertUrgency urgency, const std::string&) {
  return Json(static_cast<std::int32_t>(urgency));
}

JsonResult<AlertDefinition> JsonCodec<AlertDefinition>::read(const Json& json,
                                                             const std::string& path) {
  AlertDefinition out;
  JsonObjectReader r(json, path);
  r.read("id", out.id);
  r.read("type", out.type);
  r.read("urgency", out.urgency);
  r.read("originService", out.originService);
  r.read("expires", out.expires);
  r.read("seen", out.seen);
  r.read("badgeIcon", out.badgeIcon);
  r.read("osNotification", out.osNotification);
  r.read("alertTitle", out.alertTitle);
  r.read("alertText", out.alertText);
  r.read("ctime", out.ctime);
  r.read("lastUpdate", out.lastUpdate);
  r.read("clickTarget", out.clickTarget);
  // One check covers all the reads above, so a partly filled alert is never returned.
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Json> JsonCodec<AlertDefinition>::write(const AlertDefinition& alert,
                                                   const std::string& path) {
  JsonObjectWriter w(path);
  w.write("id", alert.id);
  w.write("type", alert.type);
  w.write("urgency", alert.urgency);
  w.write("originService", alert.originService);
  w.write("expires", alert.expires);
  w.write("seen", alert.seen);
  w.write("badgeIcon", alert.badgeIcon);
  w.write("osNotification", alert.osNotification);
  w.write("alertTitle", alert.alertTitle);
  w.write("alertText", alert.alertText);
  w.write("ctime", alert.ctime);
  w.write("lastUpdate", alert.lastUpdate);
  w.write("clickTarget", alert.clickTarget);
  // finish is called on an rvalue, giving up the writer; nothing may be written through it
  // afterwards.
  return std::move(w).finish();
}

JsonResult<AlertClear> JsonCodec<AlertClear>::read(const Json& json, const std::string& path) {
  AlertClear out;
  JsonObjectReader r(json, path);
  r.read("type", out.type);
  r.read("originService", out.originService);
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Json> JsonCodec<AlertClear>::write(const AlertClear& clear, const std::string& path) {
  JsonObjectWriter w(path);
  w.write("type", clear.type);
  w.write("originService", clear.originService);
  return std::move(w).finish();
}

}  // namespace quillfern

// Mixes the fields in a fixed order, starting from the hash of the identifier. A field that
// equality ignores must not be added here, or equal alerts could hash apart and be missed in an
// unordered container.
std::size_t std::hash<quillfern::AlertDefinition>::operator()(
    const quillfern::AlertDefinition& a) const noexcept {
  using quillfern::mix;
  using quillfern::mixOptional;
  std::size_t seed = std::hash<quillfern::Uuid>{}(a.id);
  mix(seed, static_cast<std::size_t>(a.type));
  mix(seed, static_cast<std::size_t>(a.urgency));
  mix(seed, std::hash<std::string>{}(a.originService));
  mix(seed, std::hash<std::int64_t>{}(a.expires));
  mix(seed, std::hash<std::int64_t>{}(a.seen));
  // The flags convert to 0 or 1 and need no hash of their own.
  mix(seed, a.badgeIcon);
  mix(seed, a.osNotification);
  mixOptional(seed, a.alertTitle);
  mix(seed, std::hash<std::string>{}(a.alertText));
  mixOptional(seed, a.ctime);
  mixOptional(seed, a.lastUpdate);
  mixOptional(seed, a.clickTarget);
  return seed;
}

std::size_t std::hash<quillfern::AlertClear>::operator()(
    const quillfern::AlertClear& c) const noexcept {
  // The type's number is the starting seed, so two clears for the same service but different types
  // start from different seeds.
  std::size_t seed = static_cast<std::size_t>(c.type);
  quillfern::mix(seed, std::hash<std::string>{}(c.originService));
  return seed;
}
