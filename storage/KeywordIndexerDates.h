// Date words for the keyword index: a document's day, month names and year become keywords
// so that "budget march 2024" finds the document of 1 March 2024, and the English month
// names that the search treats as demands a hit must meet.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillfern {

// The day of the month, the full and the abbreviated month name (as the locale writes
// them) and the year of the moment `t` seconds after 1970-01-01 UTC, in the user's current
// calendar, time zone and locale. Empty for a non-finite time or when ICU cannot say.
std::vector<std::string> dateKeywords(double t);

// The same in a given locale ("en_US") and time zone ("UTC", "America/New_York").
std::vector<std::string> dateKeywords(double t, std::string_view localeId,
                                      std::string_view timeZoneId);

// The full and the abbreviated name of each month, as the user's current locale writes them
// in its calendar: the pairs dateKeywords puts side by side.
std::vector<std::pair<std::string, std::string>> monthNamePairs();

// The full then the abbreviated month names of en_US in lower case: january ... december,
// jan ... dec (24 entries; "may" twice).
std::vector<std::string> englishMonthList();

}  // namespace quillfern
