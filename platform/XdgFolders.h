// Where our files live, after the XDG base directory rules. Each folder is created on first
// use (mode 0700 for ours). A variable that is unset, empty or not an absolute path is ignored
// in favour of the default under $HOME.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace quillfern::platform {

// $XDG_CACHE_HOME/quillfern (databases).
std::expected<std::filesystem::path, std::error_code> cacheFolder();
// $XDG_DATA_HOME/quillfern (the downloaded chat model).
std::expected<std::filesystem::path, std::error_code> dataFolder();
// $XDG_CONFIG_HOME/quillfern (the settings file).
std::expected<std::filesystem::path, std::error_code> configFolder();
// $XDG_STATE_HOME/quillfern.
std::expected<std::filesystem::path, std::error_code> stateFolder();
// The user's documents folder itself (not a folder of ours): $XDG_DOCUMENTS_DIR, else the
// entry in $XDG_CONFIG_HOME/user-dirs.dirs, else $HOME/Documents.
std::expected<std::filesystem::path, std::error_code> documentsFolder();
// $XDG_RUNTIME_DIR itself. When it is unset, a private folder of ours under the temporary
// directory, "quillfern-runtime-<uid>": created with mode 0700, refused when it exists but is
// not a directory owned by us, and set back to 0700 when its mode is wider.
std::expected<std::filesystem::path, std::error_code> runtimeFolder();

// The home folder: $HOME, else the password database entry.
std::filesystem::path homeFolder();

}  // namespace quillfern::platform
