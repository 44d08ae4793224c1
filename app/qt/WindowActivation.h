// Brings a window to the front with the keyboard. A window manager that guards against focus
// stealing only honours the request with the time of the user's action, so the shortcut's
// key-release time from the X server goes with it (_NET_ACTIVE_WINDOW, as a pager would ask).
#pragma once

#include <cstdint>

class QWidget;

namespace quillfern {

// `serverTime` 0: no user action to cite (the window is still raised and activated).
void activateWithUserTime(QWidget& window, std::uint64_t serverTime);

}  // namespace quillfern
