/*
 * Maps appearance text to the enum, strictly for raw text and leniently for the stored setting.
 */
#include "core/InterfaceStyle.h"

#include "runtime/UserData.h"

namespace quillfern {

std::optional<InterfaceStyle> interfaceStyleFromRaw(std::string_view raw) {
  if (raw == "Dark") return InterfaceStyle::Dark;
  if (raw == "Light") return InterfaceStyle::Light;
  return std::nullopt;
}

InterfaceStyle readInterfaceStyle(const UserData& settings) {
  auto stored = settings.getString("AppleInterfaceStyle");
  // Presence is tested before the dereference; the match is exact, so "dark" counts as light.
  return stored && *stored == "Dark" ? InterfaceStyle::Dark : InterfaceStyle::Light;
}

InterfaceStyle readInterfaceStyle() { return readInterfaceStyle(UserData::shared()); }

}  // namespace quillfern
