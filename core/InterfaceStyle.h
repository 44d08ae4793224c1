// The light or dark appearance as the desktop reports it.
#pragma once

#include <optional>
#include <string_view>

namespace quillfern {

class UserData;

enum class InterfaceStyle { Dark, Light };

// "Dark" or "Light" exactly; anything else gives nothing.
std::optional<InterfaceStyle> interfaceStyleFromRaw(std::string_view raw);
constexpr std::string_view rawValue(InterfaceStyle style) {
  return style == InterfaceStyle::Dark ? "Dark" : "Light";
}

// The appearance from the setting "AppleInterfaceStyle": "Dark" is dark, anything else (or
// nothing) light.
InterfaceStyle readInterfaceStyle(const UserData& settings);
InterfaceStyle readInterfaceStyle();

}  // namespace quillfern
