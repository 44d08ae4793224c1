// The one theme all windows share: a three-colour background gradient and a text colour, in a
// light and a dark variant. The style is read once per process, at first use, from the reader
// installed before then (the desktop's setting by default); a change of the desktop's
// appearance reaches the theme at the next start.
#pragma once

#include <array>
#include <functional>

#include "core/InterfaceStyle.h"
#include "ui/theme/ThemeColor.h"

namespace quillfern {

using InterfaceStyleReader = std::function<InterfaceStyle()>;

// Replaces the reader used at first use. Returns false (and changes nothing) once the style
// has been read: the process keeps the style it started with.
bool installInterfaceStyleReader(InterfaceStyleReader reader);

// Computed once, thread-safe.
InterfaceStyle currentInterfaceStyle();
// The installed reader's answer now (the desktop's setting by default), for the few views
// that follow the style of the moment rather than the one the process started with.
InterfaceStyle readInterfaceStyleSource();
// Top, middle, bottom.
const std::array<RgbaColor, 3>& backgroundPalette();
const RgbaColor& themeTextColor();

// The same values for a given style, for code that draws both.
std::array<RgbaColor, 3> backgroundPaletteFor(InterfaceStyle style);
RgbaColor themeTextColorFor(InterfaceStyle style);

}  // namespace quillfern
