// Failures of the cryptographic layer (OpenSSL 3 EVP underneath).
#pragma once

namespace quillfern::platform {

enum class CryptoError {
  badKeySize,            // AES takes 16, 24 or 32 bytes
  inputTooShort,         // sealed data shorter than nonce + tag
  inputTooLong,          // beyond what one EVP call takes
  authenticationFailed,  // wrong key, changed byte or wrong tag
  randomUnavailable,
  libraryFailure,  // OpenSSL refused an operation
};

}  // namespace quillfern::platform
