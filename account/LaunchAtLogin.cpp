/*
 * Setting and reading the login state both build a fresh autostart entry per call, so nothing is
 * cached here and a failed lookup comes back as false.
 */
#include "account/LaunchAtLogin.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "runtime/AppConfiguration.h"

namespace quillfern {

std::optional<platform::Autostart> applicationAutostart() {
  auto folder = platform::Autostart::userFolder();
  if (!folder) return std::nullopt;
  std::error_code error;
  // The kernel's link names the running binary whatever the working directory; the error_code
  // overload reports failure without throwing.
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || executable.empty()) return std::nullopt;
  return platform::Autostart(*folder, kBundleIdentifier, executable, "Quillfern");
}

bool setLaunchAtLogin(bool enabled) {
  const auto autostart = applicationAutostart();
  if (!autostart) return false;
  return enabled ? autostart->enable().has_value() : autostart->disable().has_value();
}

bool launchAtLoginEnabled() {
  const auto autostart = applicationAutostart();
  // The emptiness test must come first: dereferencing an empty optional is undefined.
  return autostart && autostart->enabled();
}

}  // namespace quillfern
