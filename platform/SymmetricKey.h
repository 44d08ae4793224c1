// A symmetric key: a value, copied into every holder. The bytes are wiped when a copy dies.
#pragma once

#include <cstddef>
#include <expected>
#include <span>

#include "platform/Bytes.h"
#include "platform/CryptoError.h"

namespace quillfern::platform {

class SymmetricKey {
 public:
  explicit SymmetricKey(Bytes bytes) : bytes_(std::move(bytes)) {}
  explicit SymmetricKey(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  SymmetricKey(const SymmetricKey&) = default;
  SymmetricKey(SymmetricKey&&) = default;
  SymmetricKey& operator=(const SymmetricKey& other);
  SymmetricKey& operator=(SymmetricKey&& other) noexcept;
  ~SymmetricKey();

  // A fresh random key of `bytes` bytes (32: a 256-bit key).
  static std::expected<SymmetricKey, CryptoError> generate(std::size_t bytes = 32);

  const Bytes& bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  std::size_t bitCount() const { return bytes_.size() * 8; }

  bool operator==(const SymmetricKey& other) const;

 private:
  void wipe();
  Bytes bytes_;
};

}  // namespace quillfern::platform
