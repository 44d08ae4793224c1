// The proof, kept beside a downloaded model file, that its digest was checked: the downloader
// writes "<file>.verified" after the check, holding the digest and the identity of the file it
// read (device, inode, size, modification time). A file that was replaced or written since no
// longer matches its record, so only the very file that was checked loads, without reading
// gigabytes again at every start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillfern {

// A SHA-256 digest as the build states it: 64 lower-case hexadecimal digits.
bool isSha256Hex(std::string_view text);

std::filesystem::path verifiedMarkerPath(const std::filesystem::path& model);

// After `model` was found to have the SHA-256 digest `digest`. False when the record could
// not be written (the file then does not load).
bool recordVerifiedModel(const std::filesystem::path& model, std::string_view digest);
// After a check failed, or before the file is replaced.
void forgetVerifiedModel(const std::filesystem::path& model);

// Absent when `model` is the file that was verified against `digest`; otherwise why it is not,
// as a log line says it.
std::optional<std::string> unverifiedModelReason(const std::filesystem::path& model,
                                                 std::string_view digest);

}  // namespace quillfern
