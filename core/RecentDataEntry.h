// One entry of the recent-items list (kept in the RecentEntries table, shown by the assistant
// window).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/DocumentMetadata.h"
#include "runtime/JsonCoding.h"

namespace quillfern {

enum class RecentDataType : std::int64_t { modified = 1, clicked = 2, upcoming_appointment = 3 };

std::optional<RecentDataType> recentDataTypeFromRaw(std::int64_t raw);
constexpr std::int64_t rawValue(RecentDataType type) { return static_cast<std::int64_t>(type); }

template <>
struct JsonCodec<RecentDataType> {
  static JsonResult<RecentDataType> read(const Json& json, const std::string& path);
  static JsonResult<Json> write(RecentDataType type, const std::string&) {
    return Json(rawValue(type));
  }
};

struct RecentDataEntry {
  DocumentMetadata documentMetadata;
  std::string title;
  std::string deeplink;
  std::int32_t tableId = 0;  // source-table code
  RecentDataType recentType = RecentDataType::modified;

  // Entries are the same when they open the same link; nothing else takes part.
  friend bool operator==(const RecentDataEntry& a, const RecentDataEntry& b);

  static JsonResult<RecentDataEntry> fromJson(const Json& json, const std::string& path);
  JsonResult<Json> toJson(const std::string& path = {}) const;
};

}  // namespace quillfern
