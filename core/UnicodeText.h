// Text comparison as Unicode text: two strings that are canonically equivalent (an "é" as one
// code point or as "e" plus a combining accent) are the same text. Records compare and hash
// their texts through these so that equality and hashing always agree.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillfern {

// The NFC form of UTF-8 text; ill-formed input is returned unchanged.
std::string normalizedText(std::string_view utf8);
// Canonical equivalence. Byte-equal texts are equal without any normalization work.
bool textEquals(std::string_view a, std::string_view b);
// A hash of the NFC form, so that textEquals(a, b) implies equal hashes.
std::size_t textHash(std::string_view utf8);
// Full Unicode lower-casing (root locale rules, not the current locale's).
std::string lowercasedText(std::string_view utf8);

}  // namespace quillfern
