// The application's own diagnostic lines: one line each on standard error, prefixed
// "quillfern: ". Only the shell writes here, for what a person starting it from a terminal
// should see (no tray, a shortcut that could not be taken, a hand-over that failed) and the
// few milestones its process tests wait for. Remote logging is a separate channel (Analytics).
#pragma once

#include <string_view>

namespace quillfern {

void appLog(std::string_view line);

}  // namespace quillfern
