// Bytes from the operating system's secure random source (through OpenSSL's DRBG).
#pragma once

#include <cstddef>
#include <expected>

#include "platform/Bytes.h"
#include "platform/CryptoError.h"

namespace quillfern::platform {

std::expected<Bytes, CryptoError> secureRandomBytes(std::size_t count);

}  // namespace quillfern::platform
