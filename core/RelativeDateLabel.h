// The label beside a result row: "Today", "Yesterday", "This week", "Last week", "This month",
// "Last month", or the date itself ("05 March, 2024" in English).
#pragma once

#include <string>

namespace quillfern {

// The first four labels go by elapsed seconds (up to 86400 s is still "Today"), the month
// labels by calendar months between `seconds` and now. A time not after 1970 or not before now
// gives the empty text.
std::string relativeDateLabel(double seconds);

}  // namespace quillfern
