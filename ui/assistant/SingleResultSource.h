// The lists a result row can be shown in; the raw value names the list in the usage event of
// a click.
#pragma once

#include <optional>
#include <string_view>

namespace quillfern {

enum class SingleResultSource {
  searchResults,
  searchSuggestions,
  recentlyModified,
  recentlyClicked,
  unknown,
};

std::string_view rawValue(SingleResultSource source);
// Exactly one of the five raw values, else nothing.
std::optional<SingleResultSource> singleResultSourceFromRaw(std::string_view raw);

}  // namespace quillfern
