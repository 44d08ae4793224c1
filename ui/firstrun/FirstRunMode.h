// Which welcome the first-run window gives: the first run itself (until the shortcut page
// finishes it, and for ten minutes after the application's first start), or a later reminder
// that leads to the account manager.
#pragma once

#include "runtime/Clock.h"
#include "runtime/UserData.h"

namespace quillfern {

inline constexpr double kFirstRunGrace = 600;  // seconds after "firstLaunchTime"

// "nuxShown" false, or "firstLaunchTime" less than 600 s before `now` (absent counts as 0,
// long ago).
bool isFirstRun(const UserData& settings, double now);

}  // namespace quillfern
