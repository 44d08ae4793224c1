// The excerpt under a detailed result: web addresses and the empty parentheses they leave
// taken out, then cut to a number of user-perceived characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillfern {

// At most `limit` grapheme clusters; a longer text keeps its first limit - 3 and ends in
// "...". Only "https://" addresses are removed; "http://" ones stay.
std::string cleanExcerpt(std::string_view text, std::size_t limit);

// User-perceived characters (grapheme clusters) of UTF-8 text.
std::size_t graphemeCount(std::string_view text);

}  // namespace quillfern
