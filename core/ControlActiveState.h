// A window's control-active state as the views follow it; key and active are one state on
// this platform (the window has the keyboard focus).
#pragma once

namespace quillfern {

enum class ControlActiveState { key, active, inactive };

}  // namespace quillfern
