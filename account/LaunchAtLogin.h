// Whether the application starts when the user logs in: the one operation that changes it,
// and the reading of what the session will really do. The session's autostart entry is the
// owner of that state; the setting "launchOnLogin" only mirrors it, rewritten by the screens
// that read the state, and is never written here.
#pragma once

#include <optional>

#include "platform/Autostart.h"

namespace quillfern {

// The application's autostart entry, starting this very executable; nothing when the user's
// config folder or the executable's path cannot be found.
std::optional<platform::Autostart> applicationAutostart();

// True registers the application to start at login, false unregisters it. Returns whether
// that succeeded.
bool setLaunchAtLogin(bool enabled);

// Whether the application is registered and not switched off by the user.
bool launchAtLoginEnabled();

}  // namespace quillfern
