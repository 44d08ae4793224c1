/*
 * Reads and writes recent-items entries as JSON and decides when two entries are the same, passing
 * an entry's kind through a range check so that a number outside 1 to 3 becomes an error and not a
 * nonexistent enumerator.
 */
#include "core/RecentDataEntry.h"

#include "core/UnicodeText.h"

namespace quillfern {

std::optional<RecentDataType> recentDataTypeFromRaw(std::int64_t raw) {
  // The cast below relies on the enumerators running from 1 to 3 without a gap. A new one must
  // widen this check too, or its raw value would be refused.
  if (raw < 1 || raw > 3) return std::nullopt;
  return static_cast<RecentDataType>(raw);
}

JsonResult<RecentDataType> JsonCodec<RecentDataType>::read(const Json& json,
                                                           const std::string& path) {
  auto raw = JsonCodec<std::int64_t>::read(json, path);
  if (!raw) return std::unexpected(raw.error());
  auto type = recentDataTypeFromRaw(*raw);
  if (!type)
    return std::unexpected(JsonError{
        JsonErrorKind::dataCorrupted, path,
        "Cannot initialize RecentDataType from invalid Int64 value " + std::to_string(*raw)});
  return *type;
}

bool operator==(const RecentDataEntry& a, const RecentDataEntry& b) {
  return textEquals(a.deeplink, b.deeplink);
}

JsonResult<RecentDataEntry> RecentDataEntry::fromJson(const Json& json, const std::string& path) {
  RecentDataEntry out;
  JsonObjectReader r(json, path);
  // These member names must stay equal to the ones toJson writes, or an entry written there would
  // not read back here.
  r.read("documentMetadata", out.documentMetadata);
  r.read("title", out.title);
  r.read("deeplink", out.deeplink);
  r.read("tableId", out.tableId);
  r.read("recentType", out.recentType);
  // One check after the last read covers all five members; a partly filled entry is dropped when
  // the reader holds an error.
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Json> RecentDataEntry::toJson(const std::string& path) const {
  JsonObjectWriter w(path);
  w.write("documentMetadata", documentMetadata);
  w.write("title", title);
  w.write("deeplink", deeplink);
  w.write("tableId", tableId);
  w.write("recentType", recentType);
  return std::move(w).finish();
}

}  // namespace quillfern
