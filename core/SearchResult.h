// One hit shown to the user, its icon, and the output of one search. Results are built by the
// result builder in storage/ and by the recent-clicks reader; conversations store them as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/JsonCoding.h"
#include "runtime/Uuid.h"

namespace quillfern {

// The icon beside a result: a system symbol name ("calendar") or an image among the
// application's resources ("gmail_logo").
struct SearchResultDisplayIcon {
  enum class Kind : std::int32_t { system = 0, custom = 1 };
  Kind kind = Kind::system;
  std::string name;

  static SearchResultDisplayIcon system(std::string symbol) {
    return {Kind::system, std::move(symbol)};
  }
  static SearchResultDisplayIcon custom(std::string image) {
    return {Kind::custom, std::move(image)};
  }

  friend bool operator==(const SearchResultDisplayIcon& a, const SearchResultDisplayIcon& b);
  std::size_t hash() const;

  static JsonResult<SearchResultDisplayIcon> fromJson(const Json& json, const std::string& path);
  JsonResult<Json> toJson(const std::string& path = {}) const;
};

struct SearchResult {
  Uuid id;  // identity of this value in lists; a fresh random one per built result
  std::string title;
  std::optional<SearchResultDisplayIcon> displayIcon;
  std::string header;
  std::string excerpt;
  std::string deeplink;  // opens the item in its service, or the item's file URL
  double modified = 0;   // seconds since 1970
  bool isCalendarEntry = false;
  std::int32_t table_id = 0;  // source-table code, 1 to 11
  std::optional<float> matchQuality;

  // Results are the same hit when they link to the same place; nothing else takes part.
  friend bool operator==(const SearchResult& a, const SearchResult& b);

  static JsonResult<SearchResult> fromJson(const Json& json, const std::string& path);
  JsonResult<Json> toJson(const std::string& path = {}) const;
};

enum class SearchResultType : std::int32_t { General = 0, Calendar = 1 };

std::optional<SearchResultType> searchResultTypeFromRaw(std::int32_t raw);
constexpr std::int32_t rawValue(SearchResultType type) { return static_cast<std::int32_t>(type); }

struct SearchResultCollection {
  std::vector<SearchResult> queryResults;     // shown for the question
  std::vector<SearchResult> expandedContext;  // what a written answer may draw on
  SearchResultType type = SearchResultType::General;
};

}  // namespace quillfern

template <>
struct std::hash<quillfern::SearchResult> {
  std::size_t operator()(const quillfern::SearchResult& r) const noexcept;
};
template <>
struct std::hash<quillfern::SearchResultDisplayIcon> {
  std::size_t operator()(const quillfern::SearchResultDisplayIcon& i) const noexcept {
    return i.hash();
  }
};
