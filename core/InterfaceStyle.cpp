#include "core/InterfaceStyle.h"

namespace quillfern {

std::optional<InterfaceStyle> interfaceStyleFromRaw(std::string_view raw) {
  if (raw == "Dark") return InterfaceStyle::Dark;
  if (raw == "Light") return InterfaceStyle::Light;
  return std::nullopt;
}

}  // namespace quillfern
