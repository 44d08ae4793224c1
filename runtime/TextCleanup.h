// The clean-up applied to every text a connector extracts before it is indexed, and the
// whitespace collapse used for calendar texts. Both work on Unicode scalars of UTF-8 text
// (a carriage return and a line feed are two separators, not one).
#pragma once

#include <string>
#include <string_view>

namespace quillfern {

// Keeps single line breaks between non-blank lines, collapses runs of spaces and tabs to one
// space, turns U+200C into a space, and drops leading and trailing spaces; "" stays "".
std::string cleanText(std::string_view text);

// Splits at every whitespace or newline character, drops empty pieces, joins with one space.
std::string collapseWhitespace(std::string_view text);

}  // namespace quillfern
