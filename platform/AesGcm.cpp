/*
 * Encrypts and decrypts whole buffers through OpenSSL's EVP interface. Sealing draws a nonce,
 * writes it at the front, encrypts behind it and appends the tag; opening cuts the same three
 * spans out by size and returns the plaintext only once the tag has matched. Both choose the
 * cipher by key length and keep nothing between calls, since each makes its own context.
 */
#include "platform/AesGcm.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

#include "platform/SecureRandom.h"

namespace quillfern::platform {
namespace {

// Frees the context on every early return; OpenSSL also clears the key material in it.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const EVP_CIPHER* cipherFor(const SymmetricKey& key) {
  switch (key.size()) {
    case 16:
      return EVP_aes_128_gcm();
    case 24:
      return EVP_aes_192_gcm();
    case 32:
      return EVP_aes_256_gcm();
    default:
      return nullptr;
  }
}

}  // namespace

std::expected<Bytes, CryptoError> aesGcmSeal(const SymmetricKey& key,
                                             std::span<const std::uint8_t> plaintext) {
  const EVP_CIPHER* cipher = cipherFor(key);
  if (cipher == nullptr) return std::unexpected(CryptoError::badKeySize);
  // EVP_EncryptUpdate takes an int length. The margin of 64 leaves room for the 28 bytes of nonce
  // and tag, so the sealed result stays within the limit aesGcmOpen accepts.
  if (plaintext.size() > static_cast<std::size_t>(INT_MAX - 64))
    return std::unexpected(CryptoError::inputTooLong);
  // Drawn anew for each call, because repeating a nonce under one key breaks both the secrecy and
  // the authentication of GCM.
  auto nonce = secureRandomBytes(kAesGcmNonceSize);
  if (!nonce) return std::unexpected(nonce.error());

  Ctx ctx(EVP_CIPHER_CTX_new());
  // Done in three steps because the nonce length can be set only once the cipher is chosen, and
  // must be set before the nonce is given. The null cipher in the last call keeps the one already
  // chosen.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kAesGcmNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes().data(), nonce->data()) != 1)
    return std::unexpected(CryptoError::libraryFailure);

  // Five bytes of plaintext give 12 + 5 + 16 = 33: nonce at 0, ciphertext at 12, tag at 17.
  Bytes out(kAesGcmNonceSize + plaintext.size() + kAesGcmTagSize);
  std::copy(nonce->begin(), nonce->end(), out.begin());
  int len = 0;
  std::size_t written = 0;
  if (!plaintext.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), out.data() + kAesGcmNonceSize, &len, plaintext.data(),
                          static_cast<int>(plaintext.size())) != 1)
      return std::unexpected(CryptoError::libraryFailure);
    written = static_cast<std::size_t>(len);
  }
  // GCM needs no padding, so this adds no bytes, but it completes the tag and must come before the
  // tag is fetched.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + kAesGcmNonceSize + written, &len) != 1)
    return std::unexpected(CryptoError::libraryFailure);
  written += static_cast<std::size_t>(len);
  if (written != plaintext.size()) return std::unexpected(CryptoError::libraryFailure);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kAesGcmTagSize,
                          out.data() + kAesGcmNonceSize + written) != 1)
    return std::unexpected(CryptoError::libraryFailure);
  return out;
}

std::expected<Bytes, CryptoError> aesGcmOpen(const SymmetricKey& key,
                                             std::span<const std::uint8_t> combined) {
  const EVP_CIPHER* cipher = cipherFor(key);
  if (cipher == nullptr) return std::unexpected(CryptoError::badKeySize);
  // Also keeps the subtraction for `body` from wrapping below zero. Exactly 28 bytes is valid
  // input: a sealed empty plaintext.
  if (combined.size() < kAesGcmNonceSize + kAesGcmTagSize)
    return std::unexpected(CryptoError::inputTooShort);
  if (combined.size() > static_cast<std::size_t>(INT_MAX))
    return std::unexpected(CryptoError::inputTooLong);
  const auto nonce = combined.first(kAesGcmNonceSize);
  const auto body =
      combined.subspan(kAesGcmNonceSize, combined.size() - kAesGcmNonceSize - kAesGcmTagSize);
  const auto tag = combined.last(kAesGcmTagSize);

  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kAesGcmNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes().data(), nonce.data()) != 1)
    return std::unexpected(CryptoError::libraryFailure);

  Bytes out(body.size());
  int len = 0;
  std::size_t written = 0;
  if (!body.empty()) {
    // What this writes is not yet authenticated; it stays in the local `out` until the final call
    // succeeds.
    if (EVP_DecryptUpdate(ctx.get(), out.data(), &len, body.data(),
                          static_cast<int>(body.size())) != 1)
      return std::unexpected(CryptoError::libraryFailure);
    written = static_cast<std::size_t>(len);
  }
  // The tag must be set before the final call, which is where it is checked.
  Bytes tagCopy(tag.begin(), tag.end());
  // The control call takes a non-const pointer while the input span is const, hence the copy.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kAesGcmTagSize, tagCopy.data()) != 1)
    return std::unexpected(CryptoError::libraryFailure);
  // A wrong key and a changed nonce, ciphertext or tag all end here alike, and the decrypted bytes
  // are dropped.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &len) != 1)
    return std::unexpected(CryptoError::authenticationFailed);
  return out;
}

}  // namespace quillfern::platform
