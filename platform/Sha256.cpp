/*
 * Hashes through an OpenSSL context that the constructor starts, update feeds in any number of
 * pieces, and finish reads and restarts; the one-shot functions run a local object through the
 * same steps.
 */
#include "platform/Sha256.h"

#include <openssl/evp.h>

#include <cassert>

namespace quillfern::platform {

struct Sha256::Context {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  // Only an allocation failure can make these fail; nothing sensible remains then.
  const int ok =
      context_->ctx != nullptr && EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr);
  assert(ok);
  (void)ok;
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size());
}

void Sha256::update(std::string_view text) {
  if (!text.empty()) EVP_DigestUpdate(context_->ctx, text.data(), text.size());
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->ctx, digest.data(), &length);
  // A finalized context takes no more data until it is initialised again; without this, the next
  // update would not begin a new message.
  EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr);
  return digest;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish();
}

Sha256Digest sha256(std::string_view text) {
  Sha256 h;
  h.update(text);
  return h.finish();
}

std::string toHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    // High four bits first: 0xA7 gives 'a' (10), then '7'.
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace quillfern::platform
