// Measures the settings window's tabs share, so that their forms line up when the user
// switches tabs.
#pragma once

namespace quillfern {

// Width of a tab's form, in device-independent pixels.
inline constexpr int kSettingsFormWidth = 400;

}  // namespace quillfern
