// How long ago something changed, as the history list shows it: "Just now" within the hour
// (a time in the future included), else a whole number of hours, days or weeks in the user's
// locale ("1 hour ago", "3 days ago", "2 weeks ago").
#pragma once

#include <string>

namespace quillfern {

// `mtime` and `now` in seconds since 1970. Uses ICU's default locale.
std::string relativeTimeText(double mtime, double now);

}  // namespace quillfern
