/*
 * Compares, hashes and JSON-codes item identities and metadata. Equality and hashing are built as
 * a pair: text goes through textEquals on one side and textHash on the other, because values that
 * compare equal must hash alike to serve as map keys. Decoding fills a default object through one
 * reader and tests that reader once at the end, so the caller gets either the filled object or an
 * error.
 */
#include "core/DocumentMetadata.h"

#include "core/UnicodeText.h"

namespace quillfern {
namespace {

// The shifted seed makes the order of arguments count, so swapping id and account normally gives
// another hash.
std::size_t combine(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9E3779B97F4A7C15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

bool operator==(const DocumentIdentifier& a, const DocumentIdentifier& b) {
  return textEquals(a.id, b.id) && textEquals(a.account, b.account);
}

std::size_t DocumentIdentifier::hash() const { return combine(textHash(id), textHash(account)); }

JsonResult<DocumentIdentifier> DocumentIdentifier::fromJson(const Json& json,
                                                            const std::string& path) {
  DocumentIdentifier out;
  JsonObjectReader r(json, path);
  r.read("id", out.id);
  r.read("account", out.account);
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Json> DocumentIdentifier::toJson(const std::string& path) const {
  JsonObjectWriter w(path);
  w.write("id", id);
  w.write("account", account);
  return std::move(w).finish();
}

std::optional<DocumentMetadataType> documentMetadataTypeFromRaw(std::int64_t raw) {
  // The check has to precede the cast, since the enum's fixed underlying type would accept any
  // 64-bit number: 4 gives calendar, 0 and 5 give nothing.
  if (raw < 1 || raw > 4) return std::nullopt;
  return static_cast<DocumentMetadataType>(raw);
}

JsonResult<DocumentMetadataType> JsonCodec<DocumentMetadataType>::read(const Json& json,
                                                                       const std::string& path) {
  auto raw = JsonCodec<std::int64_t>::read(json, path);
  if (!raw) return std::unexpected(raw.error());
  auto type = documentMetadataTypeFromRaw(*raw);
  // A well-formed integer can still name no type: 5 passes the read above and fails here, with the
  // path in the error.
  if (!type)
    return std::unexpected(JsonError{JsonErrorKind::dataCorrupted, path,
                                     "Cannot initialize DocumentMetadataType from invalid "
                                     "Int64 value " +
                                         std::to_string(*raw)});
  return *type;
}

bool operator==(const DocumentMetadata& a, const DocumentMetadata& b) {
  if (a.identifier != b.identifier) return false;
  // Past this line both creators are set or both are absent, which is what lets the next line
  // dereference b.creator after testing only a.creator.
  if (a.creator.has_value() != b.creator.has_value()) return false;
  if (a.creator && !textEquals(*a.creator, *b.creator)) return false;
  return a.timestamp == b.timestamp && a.type == b.type;
}

std::size_t DocumentMetadata::hash() const {
  // Presence is mixed in ahead of each optional value, so an absent creator and an empty one feed
  // different sequences, in line with operator==.
  std::size_t h = combine(0, identifier.has_value());
  if (identifier) h = combine(h, identifier->hash());
  h = combine(h, creator.has_value());
  if (creator) h = combine(h, textHash(*creator));
  h = combine(h, timestamp.has_value());
  if (timestamp) h = combine(h, std::hash<std::uint64_t>{}(*timestamp));
  return combine(h, std::hash<std::int64_t>{}(rawValue(type)));
}

JsonResult<DocumentMetadata> DocumentMetadata::fromJson(const Json& json, const std::string& path) {
  DocumentMetadata out;
  JsonObjectReader r(json, path);
  r.read("identifier", out.identifier);
  r.read("creator", out.creator);
  r.read("timestamp", out.timestamp);
  r.read("type", out.type);
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Json> DocumentMetadata::toJson(const std::string& path) const {
  JsonObjectWriter w(path);
  w.write("identifier", identifier);
  w.write("creator", creator);
  w.write("timestamp", timestamp);
  w.write("type", type);
  return std::move(w).finish();
}

}  // namespace quillfern
