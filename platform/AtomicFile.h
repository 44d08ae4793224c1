// Replacing a file whole: the new contents go to a temporary file beside it
// ("<name>.tmp-<pid>-<random>"), flushed to disk and renamed over the old one, so a crash or
// a full disk leaves either the old file or the new one, never a part of either.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace quillfern::platform {

// Writes `contents` to `file` with permission bits `mode` (before the umask). On failure the
// old file, if any, is unchanged and no temporary file is left.
std::expected<void, std::error_code> writeFileAtomically(const std::filesystem::path& file,
                                                         std::string_view contents, mode_t mode);

}  // namespace quillfern::platform
