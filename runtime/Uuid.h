// A 128-bit identifier written as 36 characters (8-4-4-4-12 hexadecimal digits). Accounts,
// results, questions and alerts are named by these; the written form is always upper case,
// and parsing accepts either case because older stores and other services may use lower case.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillfern {

class Uuid {
 public:
  // The all-zero identifier; a record that has not been given one yet holds it.
  constexpr Uuid() = default;
  explicit constexpr Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // A fresh version-4 identifier from the system's random source.
  static Uuid random();
  // The 36-character form in either letter case; anything else (braces, missing hyphens,
  // extra characters) gives nothing.
  static std::optional<Uuid> parse(std::string_view text);

  // Upper-case 36-character text.
  std::string toString() const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  bool isNil() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace quillfern

template <>
struct std::hash<quillfern::Uuid> {
  std::size_t operator()(const quillfern::Uuid& id) const noexcept;
};
