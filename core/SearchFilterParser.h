// Parses the filter tokens of a question: a keyword ("from:", "type:", "begin:", "end:")
// followed at once by a value in double quotes. The keywords match in lower case only.
//
// Every function here is pure (apart from the current locale, calendar and time), builds its
// own regular expression and date formatter per call, and may run on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/SearchFilters.h"

namespace quillfern {

struct ParsedQuery {
  std::string text;  // the question with every complete token removed, trimmed at both ends
  SearchFilters filters;
};

// Takes the complete tokens out of `query`. When a keyword appears more than once, the
// leftmost token decides ("begin:"/"end:": the leftmost whose date can be read). The sender is
// lower-cased unless `keepSenderCase` (the filter shelf shows it as typed).
ParsedQuery parseSearchFilters(std::string_view query, bool keepSenderCase);

// Removes every keyword followed by non-space characters (a token still being typed, without
// its closing quote or without quotes), then trims. For the suggestions while typing.
std::string stripSearchFilterTokens(std::string_view text);

// A date written the way people write one ("5 Mar 2024", "March 5 2024", "Mar 2024", "2024"),
// read at 00:00 UTC, in the user's locale and then in English. With `end`, moved forward to the end
// of the day, month or year written (by one day, one month or twelve months of the current
// calendar).
std::optional<double> parseFilterDate(std::string_view text, bool end);

}  // namespace quillfern
