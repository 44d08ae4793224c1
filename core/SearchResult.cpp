/*
 * Converts search hits and their icons to and from JSON, and defines when two of them count as
 * equal and how they hash. A hit nests its icon, so reading or writing a hit also goes through the
 * icon's own conversion. Equality and hashing use the same fields for each type, which hashed
 * containers depend on.
 */
#include "core/SearchResult.h"

#include <array>
#include <string_view>

#include "core/UnicodeText.h"

namespace quillfern {
namespace {

// Indexed by the number of the icon's kind when writing and cast back to it when reading, so the
// order must follow the Kind enumerators.
constexpr std::array<std::string_view, 2> kIconCases = {"system", "custom"};

}  // namespace

bool operator==(const SearchResultDisplayIcon& a, const SearchResultDisplayIcon& b) {
  return a.kind == b.kind && textEquals(a.name, b.name);
}

std::size_t SearchResultDisplayIcon::hash() const {
  std::size_t h = std::hash<std::int32_t>{}(static_cast<std::int32_t>(kind));
  // Mixes the name into the kind's hash, so "calendar" as a symbol and as an image normally hash
  // differently. Equal icons hash alike as long as textHash agrees with textEquals.
  return h ^ (textHash(name) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2));
}

JsonResult<SearchResultDisplayIcon> SearchResultDisplayIcon::fromJson(const Json& json,
                                                                      const std::string& path) {
  auto found = readJsonCase(json, path, "SearchResultDisplayIcon", kIconCases);
  if (!found) return std::unexpected(found.error());
  SearchResultDisplayIcon icon;
  icon.kind = static_cast<Kind>(found->index);
  // The payload is the object under the case name; extending the path by that name makes an error
  // point inside the case.
  JsonObjectReader payload(*found->inner, json_detail::memberPath(path, kIconCases[found->index]));
  // "_0" is the key toJson writes the name under; the two must change together.
  payload.read("_0", icon.name);
  if (!payload) return std::unexpected(payload.error());
  return icon;
}

JsonResult<Json> SearchResultDisplayIcon::toJson(const std::string&) const {
  return writeJsonCase(kIconCases[static_cast<std::size_t>(kind)], Json{{"_0", name}});
}

bool operator==(const SearchResult& a, const SearchResult& b) {
  return textEquals(a.deeplink, b.deeplink);
}

JsonResult<SearchResult> SearchResult::fromJson(const Json& json, const std::string& path) {
  SearchResult out;
  JsonObjectReader r(json, path);
  // The keys must match those in toJson, including "table_id", which is spelled unlike the others.
  r.read("id", out.id);
  r.read("title", out.title);
  r.read("displayIcon", out.displayIcon);
  r.read("header", out.header);
  r.read("excerpt", out.excerpt);
  r.read("deeplink", out.deeplink);
  r.read("modified", out.modified);
  r.read("isCalendarEntry", out.isCalendarEntry);
  r.read("table_id", out.table_id);
  r.read("matchQuality", out.matchQuality);
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<Json> SearchResult::toJson(const std::string& path) const {
  JsonObjectWriter w(path);
  w.write("id", id);
  w.write("title", title);
  w.write("displayIcon", displayIcon);
  w.write("header", header);
  w.write("excerpt", excerpt);
  w.write("deeplink", deeplink);
  w.write("modified", modified);
  w.write("isCalendarEntry", isCalendarEntry);
  w.write("table_id", table_id);
  w.write("matchQuality", matchQuality);
  return std::move(w).finish();
}

// Going through a switch, and not a bare cast, turns numbers other than 0 and 1 into an absent
// value. A new enumerator needs its own case here.
std::optional<SearchResultType> searchResultTypeFromRaw(std::int32_t raw) {
  switch (raw) {
    case 0:
      return SearchResultType::General;
    case 1:
      return SearchResultType::Calendar;
    default:
      return std::nullopt;
  }
}

}  // namespace quillfern

std::size_t std::hash<quillfern::SearchResult>::operator()(
    const quillfern::SearchResult& r) const noexcept {
  // Hashes the link alone because equality looks at nothing else. Mixing in the title, say, could
  // put equal hits in different buckets and let duplicates into a set.
  return quillfern::textHash(r.deeplink);
}
