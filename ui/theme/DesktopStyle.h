// Where the desktop keeps its light or dark preference. The Settings portal answers on every
// desktop that runs one; GNOME's own setting covers sessions without it; anything else is
// light.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/InterfaceStyle.h"

namespace quillfern {

struct DesktopStyleSources {
  // "org.freedesktop.appearance" "color-scheme" of the Settings portal; absent without one.
  std::function<std::optional<std::uint32_t>()> portalColorScheme;
  // "color-scheme" of "org.gnome.desktop.interface"; absent when the schema is not installed.
  std::function<std::optional<std::string>()> gnomeColorScheme;
};

// The portal's 1 is dark and any other value light; without the portal, "prefer-dark" is dark.
InterfaceStyle resolveDesktopStyle(const DesktopStyleSources& sources);

// The two real sources: the portal over the session bus, GNOME's schema through GSettings.
DesktopStyleSources systemDesktopStyleSources();

// resolveDesktopStyle over the real sources.
InterfaceStyle readDesktopStyle();

}  // namespace quillfern
