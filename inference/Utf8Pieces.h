// Turning the raw bytes of generated tokens into text pieces. A token may carry only part of
// a multi-byte character, so bytes wait until they form text; what cannot be completed is
// repaired with U+FFFD rather than dropped.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillfern {

// Position of the first `byte` in `bytes`, if any.
std::optional<std::size_t> indexOfByte(std::string_view bytes, char byte);

// Whether the bytes before the first zero byte are well-formed UTF-8.
bool isValidUtf8Prefix(std::string_view bytes);

// True when for some k with 1 <= k < size the last k bytes (up to their first zero byte) are
// well-formed UTF-8.
bool hasDecodableSuffix(std::string_view bytes);

// The bytes before the first zero byte, every ill-formed sequence replaced by U+FFFD.
std::string decodeRepairingUTF8(std::string_view bytes);

// Collects the bytes of successive tokens and hands out text as soon as it can.
class PieceAssembler {
 public:
  // The text that the token's bytes complete; empty while a character is still open.
  std::string push(std::string_view tokenBytes);
  // Whatever is still pending, repaired; empties the assembler.
  std::string flush();

 private:
  std::string pending_;
};

}  // namespace quillfern
