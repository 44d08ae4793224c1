// Small text rules shared by the parsers: strict UTF-8 validation and Unicode-aware trimming.
// Every parser hands out UTF-8 text; bytes that do not validate are treated as no text at all
// rather than being repaired, so a damaged entry never leaks replacement characters into the index.
#pragma once

#include <string>
#include <string_view>

namespace quillfern::utf8 {

// True for well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValid(std::string_view bytes);

// The bytes when they are valid UTF-8, otherwise the empty text.
std::string decodeOrEmpty(std::string_view bytes);

// Removes Unicode white space (spaces, tabs, line breaks, no-break and ideographic spaces...)
// from both ends. Expects valid UTF-8; stray bytes are treated as non-space.
std::string_view trim(std::string_view text);

// Trims both ends and reduces every inner run of white space to one ASCII space.
std::string collapseWhitespace(std::string_view text);

}  // namespace quillfern::utf8
