// The stored form of an indexed piece of text: UTF-8, then a zlib stream (default level),
// then, when a content key is present, AES-GCM in the combined layout (12-byte nonce,
// ciphertext, 16-byte tag), then Base64 (standard alphabet, padded, no line breaks). Earlier
// stored pieces use exactly this form; it must not change.
//
// All functions are pure and safe on any thread at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/Bytes.h"
#include "runtime/ContentKey.h"

namespace quillfern {

// The largest text a stored piece opens to. No writer stores more (the parsers cap a file's
// text below it), so a stored piece that inflates past it is damaged or forged, and opening it
// must not allocate whatever size it claims.
inline constexpr std::size_t kMaxOpenedTextBytes = std::size_t{16} << 20;

// zlib stream over the whole input, produced in 32 KiB output areas. Nullopt when zlib
// fails or the input is beyond 4 GiB.
std::optional<Bytes> compressData(std::span<const std::uint8_t> bytes);
// Inflates a whole zlib stream; nullopt for empty, truncated or damaged input, and for a
// stream that inflates past `maxBytes`.
std::optional<Bytes> decompressData(std::span<const std::uint8_t> bytes,
                                    std::size_t maxBytes = SIZE_MAX);

// No key: the same bytes back. A key: nonce + ciphertext + tag, or nullopt when sealing fails
// (for instance a key size that AES does not take).
std::optional<Bytes> encryptText(std::span<const std::uint8_t> bytes, const SymmetricKey* key);
// No key: the same bytes back. A key: the opened bytes, or nullopt when the input is shorter
// than 28 bytes, the key is wrong or any byte was changed.
std::optional<Bytes> decryptText(std::span<const std::uint8_t> bytes, const SymmetricKey* key);

enum class SealError {
  keyMissing,  // the content key was set up but cannot be read; nothing may be stored
  compressionFailed,
  encryptionFailed,
};

// "" for an empty text. Otherwise the stored form, or the reason it could not be made; a
// writer must not store anything for a piece that failed.
std::expected<std::string, SealError> sealText(std::string_view text, const ContentKey& key);

// The text of a stored piece; "" on any failure (bad Base64, wrong key or key situation,
// damaged data, invalid UTF-8, more than kMaxOpenedTextBytes once inflated).
std::string openText(std::string_view stored, const ContentKey& key);

}  // namespace quillfern
