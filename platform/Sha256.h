// SHA-256 digests: of a buffer at once, or incrementally (file digests, request signatures).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quillfern::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view text);
// Lower-case hexadecimal, 64 digits.
std::string toHex(std::span<const std::uint8_t> bytes);
inline std::string sha256Hex(std::string_view text) { return toHex(sha256(text)); }

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view text);
  // The digest of everything given; the object starts over afterwards.
  Sha256Digest finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace quillfern::platform
