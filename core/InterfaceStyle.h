// The light or dark appearance as the desktop reports it.
#pragma once

#include <optional>
#include <string_view>

namespace quillfern {

enum class InterfaceStyle { Dark, Light };

// "Dark" or "Light" exactly; anything else gives nothing.
std::optional<InterfaceStyle> interfaceStyleFromRaw(std::string_view raw);
constexpr std::string_view rawValue(InterfaceStyle style) {
  return style == InterfaceStyle::Dark ? "Dark" : "Light";
}

}  // namespace quillfern
