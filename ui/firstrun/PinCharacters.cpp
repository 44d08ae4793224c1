/*
 * Picks the number characters out of typed or pasted text and counts characters as the user sees
 * them.
 */
#include "ui/firstrun/PinCharacters.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "platform/UnicodeText.h"

namespace quillfern {

std::vector<std::string> numberCharacters(std::string_view utf8) {
  std::vector<std::string> kept;
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  int32_t at = 0;
  while (at < length) {
    const int32_t start = at;
    UChar32 c = 0;
    // Moves `at` past one code point, or past malformed bytes with `c` negative. In "a½7" the "½"
    // is bytes 1 to 3, so substr(1, 2) is kept, then "7".
    U8_NEXT(bytes, at, length, c);
    if (c < 0) continue;
    if (u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_NONE) continue;
    kept.emplace_back(
        utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
  }
  return kept;
}

std::size_t pinLength(std::string_view utf8) { return platform::graphemeCount(utf8); }

}  // namespace quillfern
