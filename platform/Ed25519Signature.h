// Checks an Ed25519 signature over a whole file (the update archives are signed this way).
// The file is mapped, not read into memory, since Ed25519 signs the message in one piece.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace quillfern::platform {

// True when `signature` (64 bytes) is valid for the file under `publicKey` (32 raw bytes);
// false for a wrong signature; an error when the key, the signature or the file is unusable.
std::expected<bool, std::string> verifyEd25519File(const std::filesystem::path& file,
                                                   std::span<const std::uint8_t> publicKey,
                                                   std::span<const std::uint8_t> signature);

}  // namespace quillfern::platform
