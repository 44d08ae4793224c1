#include "core/AppInstallIdentifier.h"

#include "core/Uuid.h"
#include "runtime/UserData.h"

namespace quillfern {
namespace {

constexpr std::string_view kKey = "appIdentifier";

}  // namespace

std::string appInstallIdentifier(UserData& settings) {
  if (auto stored = settings.getString(kKey)) return *stored;
  // Checked again and written in one step, so two first calls cannot each store their own.
  std::string identifier = Uuid::random().toString();
  (void)settings.update([&](SettingsValues& values) -> SettingsResult {
    if (auto stored = values.getString(kKey)) {
      identifier = *stored;
      return {};
    }
    return values.setString(kKey, identifier);
  });
  return identifier;
}

std::string appInstallIdentifier() { return appInstallIdentifier(UserData::shared()); }

}  // namespace quillfern
