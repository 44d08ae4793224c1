/*
 * Holds the parts of the key type that touch its bytes: filling them with random data, clearing
 * them before they are replaced or released, and comparing them.
 */
#include "platform/SymmetricKey.h"

#include <openssl/crypto.h>

#include "platform/SecureRandom.h"

namespace quillfern::platform {

SymmetricKey& SymmetricKey::operator=(const SymmetricKey& other) {
  if (this != &other) {
    // Assignment may free the old buffer or overwrite only part of it, so the old key is cleared
    // while still reachable.
    wipe();
    bytes_ = other.bytes_;
  }
  return *this;
}

SymmetricKey& SymmetricKey::operator=(SymmetricKey&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

SymmetricKey::~SymmetricKey() { wipe(); }

void SymmetricKey::wipe() {
  // Unlike a plain memset before a release, this call is not optimised away.
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

std::expected<SymmetricKey, CryptoError> SymmetricKey::generate(std::size_t bytes) {
  auto random = secureRandomBytes(bytes);
  if (!random) return std::unexpected(random.error());
  return SymmetricKey(std::move(*random));
}

bool SymmetricKey::operator==(const SymmetricKey& other) const {
  // Sizes must match first, since CRYPTO_memcmp reads one length from both; its time does not
  // reveal where the bytes differ.
  return bytes_.size() == other.bytes_.size() &&
         (bytes_.empty() || CRYPTO_memcmp(bytes_.data(), other.bytes_.data(), bytes_.size()) == 0);
}

}  // namespace quillfern::platform
