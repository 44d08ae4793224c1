/*
 * Maps each list a result can come from to its text form and back, through one table that both
 * functions scan, so the two directions cannot drift apart.
 */
#include "ui/assistant/SingleResultSource.h"

#include <array>

namespace quillfern {
namespace {

constexpr std::array<std::pair<SingleResultSource, std::string_view>, 5> kRaw{{
    {SingleResultSource::searchResults, "search_results"},
    {SingleResultSource::searchSuggestions, "search_suggestions"},
    {SingleResultSource::recentlyModified, "recently_modified"},
    {SingleResultSource::recentlyClicked, "recently_clicked"},
    {SingleResultSource::unknown, "unknown"},
}};

}  // namespace

std::string_view rawValue(SingleResultSource source) {
  for (const auto& [value, raw] : kRaw)
    if (value == source) return raw;
  // Reached only by a value without a row in the table, such as a cast integer.
  return "unknown";
}

std::optional<SingleResultSource> singleResultSourceFromRaw(std::string_view raw) {
  for (const auto& [value, text] : kRaw)
    if (text == raw) return value;
  return std::nullopt;
}

}  // namespace quillfern
