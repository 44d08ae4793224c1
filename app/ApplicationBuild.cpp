/*
 * Puts the compile-time version text and build number into the bundle dictionary, the number as
 * decimal text because both values are stored as strings.
 */
#include "app/ApplicationBuild.h"

#include <map>
#include <string>

#include "runtime/BundleInfo.h"

namespace quillfern {

std::string_view applicationVersion() { return QUILLFERN_VERSION; }

std::int64_t applicationBuildNumber() { return QUILLFERN_BUILD_NUMBER; }

void installApplicationBundleInfo() {
  setBundleInfo({{std::string(kBundleShortVersionKey), std::string(applicationVersion())},
                 {std::string(kBundleVersionKey), std::to_string(applicationBuildNumber())}});
}

}  // namespace quillfern
