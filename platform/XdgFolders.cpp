/*
 * Finds the per-user folders of the program from the XDG environment variables, with fallbacks
 * under the home folder, and creates missing ones. Cache, data, config and state share one path
 * through ourFolder, which adds a subfolder of the program's own; documents and runtime have their
 * own rules. Failures to create or check a folder come back as error codes.
 */
#include "platform/XdgFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace quillfern::platform {
namespace {

namespace fs = std::filesystem;

// An empty or relative value counts as unset, so callers go on to their fallback.
std::optional<fs::path> absoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path p(value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

// Permissions are set only on a folder created here; one that already exists is returned with its
// mode untouched. An error from is_directory is not lost: creation is then tried and reports its
// own.
std::expected<fs::path, std::error_code> ensureFolder(const fs::path& folder, fs::perms perms) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return folder;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec);
  fs::permissions(folder, perms, ec);
  if (ec) return std::unexpected(ec);
  return folder;
}

// With XDG_CACHE_HOME=/x the result is /x/quillfern; without it, ~/.cache/quillfern.
std::expected<fs::path, std::error_code> ourFolder(const char* variable, const fs::path& fallback) {
  const fs::path base = absoluteEnv(variable).value_or(homeFolder() / fallback);
  return ensureFolder(base / "quillfern", fs::perms::owner_all);
}

// Reads XDG_DOCUMENTS_DIR="..." from user-dirs.dirs; "$HOME" is the only substitution the
// format allows.
std::optional<fs::path> userDirsDocuments() {
  const fs::path config = absoluteEnv("XDG_CONFIG_HOME").value_or(homeFolder() / ".config");
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=";
  while (std::getline(in, line)) {
    // Matches only at the very start of a line, and the first match decides. A missing file gives
    // no lines and so no result.
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    // The length test matters for a lone quote mark, which is both first and last character and
    // would make size() - 2 wrap around.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
    value = value.substr(1, value.size() - 2);
    // "$HOME" is 5 characters, so "$HOME/Docs" with home /home/u becomes /home/u + /Docs.
    if (value.rfind("$HOME", 0) == 0) value = homeFolder().string() + value.substr(5);
    fs::path p(value);
    if (!p.is_absolute()) return std::nullopt;
    return p;
  }
  return std::nullopt;
}

}  // namespace

fs::path homeFolder() {
  if (auto home = absoluteEnv("HOME")) return *home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
    return pw->pw_dir;
  return "/";
}

std::expected<fs::path, std::error_code> cacheFolder() {
  return ourFolder("XDG_CACHE_HOME", ".cache");
}
std::expected<fs::path, std::error_code> dataFolder() {
  return ourFolder("XDG_DATA_HOME", ".local/share");
}
std::expected<fs::path, std::error_code> configFolder() {
  return ourFolder("XDG_CONFIG_HOME", ".config");
}
std::expected<fs::path, std::error_code> stateFolder() {
  return ourFolder("XDG_STATE_HOME", ".local/state");
}

std::expected<fs::path, std::error_code> documentsFolder() {
  // The environment wins over user-dirs.dirs, which is read only when the variable gives nothing.
  fs::path folder = absoluteEnv("XDG_DOCUMENTS_DIR")
                        .or_else(userDirsDocuments)
                        .value_or(homeFolder() / "Documents");
  return ensureFolder(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
}

std::expected<fs::path, std::error_code> runtimeFolder() {
  if (auto dir = absoluteEnv("XDG_RUNTIME_DIR")) {
    std::error_code ec;
    // Used as it stands, without a subfolder; if it is no existing directory, the temporary folder
    // serves instead.
    if (fs::is_directory(*dir, ec)) return *dir;
  }
  std::error_code ec;
  const fs::path folder =
      fs::temp_directory_path(ec) / ("quillfern-runtime-" + std::to_string(getuid()));
  if (ec) return std::unexpected(ec);
  // EEXIST is no failure here, since an earlier run may have made the folder; the checks below
  // decide whether it will do.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(std::error_code(errno, std::generic_category()));
  // Someone else may have made it first: only a real directory of ours will do.
  struct stat st {};
  // lstat does not follow a symbolic link, so a link under this name fails the directory test
  // below.
  if (lstat(folder.c_str(), &st) != 0)
    return std::unexpected(std::error_code(errno, std::generic_category()));
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid())
    return std::unexpected(std::make_error_code(std::errc::permission_denied));
  // Tightens a folder of ours that was left with another mode, for example 0755 to 0700.
  if ((st.st_mode & 0777) != 0700 && chmod(folder.c_str(), 0700) != 0)
    return std::unexpected(std::error_code(errno, std::generic_category()));
  return folder;
}

}  // namespace quillfern::platform
