// The application's own diagnostic lines: one line each on standard error, prefixed
// "quillfern: ". Only the shell writes there, for what a person starting it from a terminal
// should see (no tray, a shortcut that could not be taken, a hand-over that failed) and the
// few milestones its process tests wait for. Remote logging is a separate channel (Analytics).
//
// The application's log file keeps these lines and the components' diagnostic lines (what a
// library reports, which setting a service lacks): $XDG_STATE_HOME/quillfern/quillfern.log,
// the previous run's as quillfern.log.1.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quillfern {

void appLog(std::string_view line);

// Opens the log file afresh (the last run's kept beside it) and sends the diagnostic lines to
// it: the file, or nothing when it cannot be written (the lines then go nowhere). Only the
// instance that holds the lock may call it.
std::optional<std::filesystem::path> openAppLogFile();

// For an instance that does not take the lock: the line on standard error, and added to the
// end of the log file of the instance that holds it, when there is one.
void appLogBesideRunningInstance(std::string_view line);

}  // namespace quillfern
