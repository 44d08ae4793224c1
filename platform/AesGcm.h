// AES-GCM in the combined layout: 12-byte nonce, ciphertext (as long as the plaintext),
// 16-byte tag. A fresh random nonce per seal; no additional authenticated data. The key
// size picks AES-128, -192 or -256.
#pragma once

#include <cstddef>
#include <expected>
#include <span>

#include "platform/Bytes.h"
#include "platform/CryptoError.h"
#include "platform/SymmetricKey.h"

namespace quillfern::platform {

inline constexpr std::size_t kAesGcmNonceSize = 12;
inline constexpr std::size_t kAesGcmTagSize = 16;

std::expected<Bytes, CryptoError> aesGcmSeal(const SymmetricKey& key,
                                             std::span<const std::uint8_t> plaintext);
// Fails on anything shorter than nonce + tag, and whenever authentication fails.
std::expected<Bytes, CryptoError> aesGcmOpen(const SymmetricKey& key,
                                             std::span<const std::uint8_t> combined);

}  // namespace quillfern::platform
