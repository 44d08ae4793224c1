/*
 * Tells a first run from a later reminder; `now` earlier than "firstLaunchTime" counts as first
 * run too.
 */
#include "ui/firstrun/FirstRunMode.h"

namespace quillfern {

bool isFirstRun(const UserData& settings, double now) {
  if (!settings.getBool("nuxShown").value_or(false)) return true;
  return now - settings.getDouble("firstLaunchTime").value_or(0) < kFirstRunGrace;
}

}  // namespace quillfern
