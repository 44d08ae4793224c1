// The version and build number of this build, fixed by CMake (QUILLFERN_BUILD_NUMBER), and
// the step that hands them to the information dictionary. The application calls it first
// thing at start-up, before anything reads the version (the session with the maker's service,
// the upgrade tasks): with a build number of 0 the upgrade tasks would take every start for
// one after a very old build and rebuild the database.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/AppConfiguration.h"

namespace quillfern {

std::string_view applicationVersion();  // "0.1.0"
std::int64_t applicationBuildNumber();  // at least the newest migration's build

// Stores both in the information dictionary (setBundleInfo).
void installApplicationBundleInfo();

}  // namespace quillfern
