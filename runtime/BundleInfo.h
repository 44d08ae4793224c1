// The application's information dictionary: version, build and the like, filled once by the
// application at start-up from its build. Empty until then, so readers fall back to their own
// defaults (the session sends "0" for a missing version).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillfern {

inline constexpr std::string_view kBundleShortVersionKey = "CFBundleShortVersionString";
inline constexpr std::string_view kBundleVersionKey = "CFBundleVersion";

// Replaces the whole dictionary; safe from any thread.
void setBundleInfo(std::map<std::string, std::string> info);
std::optional<std::string> bundleInfoValue(std::string_view key);

}  // namespace quillfern
