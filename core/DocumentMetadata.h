// The identity and descriptive data of an indexed item, kept in the DocumentMetadata table
// and inside recent-item entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/JsonCoding.h"

namespace quillfern {

// The item's id in its crawl-state table and the account it was indexed under. Keys the maps
// from items to their pieces or hits.
struct DocumentIdentifier {
  std::string id;
  std::string account;

  friend bool operator==(const DocumentIdentifier& a, const DocumentIdentifier& b);
  std::size_t hash() const;

  static JsonResult<DocumentIdentifier> fromJson(const Json& json, const std::string& path);
  JsonResult<Json> toJson(const std::string& path = {}) const;
};

enum class DocumentMetadataType : std::int64_t { file = 1, mail = 2, message = 3, calendar = 4 };

std::optional<DocumentMetadataType> documentMetadataTypeFromRaw(std::int64_t raw);
constexpr std::int64_t rawValue(DocumentMetadataType type) {
  return static_cast<std::int64_t>(type);
}

template <>
struct JsonCodec<DocumentMetadataType> {
  static JsonResult<DocumentMetadataType> read(const Json& json, const std::string& path);
  static JsonResult<Json> write(DocumentMetadataType type, const std::string&) {
    return Json(rawValue(type));
  }
};

struct DocumentMetadata {
  std::optional<DocumentIdentifier> identifier;
  std::optional<std::string> creator;      // author or sender, as the connector gives it
  std::optional<std::uint64_t> timestamp;  // whole seconds since 1970
  DocumentMetadataType type = DocumentMetadataType::file;

  // An absent value equals only an absent one: no creator differs from an empty creator.
  friend bool operator==(const DocumentMetadata& a, const DocumentMetadata& b);
  std::size_t hash() const;

  static JsonResult<DocumentMetadata> fromJson(const Json& json, const std::string& path);
  JsonResult<Json> toJson(const std::string& path = {}) const;
};

}  // namespace quillfern

template <>
struct std::hash<quillfern::DocumentIdentifier> {
  std::size_t operator()(const quillfern::DocumentIdentifier& d) const noexcept { return d.hash(); }
};
template <>
struct std::hash<quillfern::DocumentMetadata> {
  std::size_t operator()(const quillfern::DocumentMetadata& d) const noexcept { return d.hash(); }
};
