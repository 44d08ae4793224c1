// The characters a PIN box takes: every character with a numeric value in Unicode (decimal
// digits of any script, fractions, Roman numerals, CJK numerals), each kept as typed. They are
// told apart per code point; other characters are dropped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillfern {

// The number characters of `utf8`, in order, each as its own UTF-8 text. Malformed bytes are
// dropped.
std::vector<std::string> numberCharacters(std::string_view utf8);

// How many characters the user sees in `utf8` (grapheme clusters).
std::size_t pinLength(std::string_view utf8);

}  // namespace quillfern
