// Keeping the application's own folders to its user. They hold databases of file names and
// sealed text, the settings (with account names) and the chat model: nobody else has any
// business listing them. A folder made by an earlier build, by hand or under a wide umask may
// be 0755 with 0644 files in it, so at start every folder of ours is narrowed to 0700 and
// everything in it to 0600 (folders below it to 0700).
#pragma once

#include <filesystem>
#include <system_error>
#include <vector>

namespace quillfern::platform {

// Narrows `folder` and everything below it: folders to 0700, regular files to 0600. Links are
// not followed (their targets are not ours to change), and nothing that belongs to another
// user is touched. Returns what could not be changed; a missing folder is no error.
std::vector<std::pair<std::filesystem::path, std::error_code>> narrowFolderToOwner(
    const std::filesystem::path& folder);

// The same for each of the application's own folders (cache, data, config, state).
std::vector<std::pair<std::filesystem::path, std::error_code>> narrowOwnFolders();

}  // namespace quillfern::platform
