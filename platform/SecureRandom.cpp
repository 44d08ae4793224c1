/*
 * Fills a new buffer through RAND_bytes, whose length is an int, so a larger count is refused
 * before anything is allocated; zero yields an empty buffer.
 */
#include "platform/SecureRandom.h"

#include <openssl/rand.h>

#include <climits>

namespace quillfern::platform {

std::expected<Bytes, CryptoError> secureRandomBytes(std::size_t count) {
  if (count > static_cast<std::size_t>(INT_MAX)) return std::unexpected(CryptoError::inputTooLong);
  Bytes out(count);
  if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1)
    return std::unexpected(CryptoError::randomUnavailable);
  return out;
}

}  // namespace quillfern::platform
