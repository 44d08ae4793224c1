// Loads sqlite-vec's vec0.so and registers it as an automatic extension, so that every
// SQLite connection opened afterwards has the vec0 virtual table. The library is found
// relative to the running executable (its ../lib folder), never through the environment.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace quillfern::platform {

// The folder holding the libraries shipped beside the executable: <exe dir>/../lib.
std::filesystem::path bundledLibraryDir();

// Idempotent and thread-safe; the first call does the work, later calls return its result.
// The error is a readable reason (missing file, missing symbol, SQLite refusal).
std::expected<void, std::string> registerSqliteVec();

}  // namespace quillfern::platform
