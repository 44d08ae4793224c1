#pragma once

namespace quillfern {

// A window's activity as its host reports it; key and active are one state on this platform.
enum class ControlActiveState { key, active, inactive };

}  // namespace quillfern
