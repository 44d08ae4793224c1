#include "parsers/TextRunScanner.h"

#include <cstdint>

namespace quillfern {
namespace {

constexpr size_t npos = std::string_view::npos;

// The line terminators that ICU's `.` does not cross, found in UTF-8:
// U+000A..U+000D, U+0085 (C2 85), U+2028 and U+2029 (E2 80 A8/A9).
size_t findLineTerminator(std::string_view s, size_t from) {
  for (size_t i = from; i < s.size(); ++i) {
    const auto b = static_cast<uint8_t>(s[i]);
    if (b >= 0x0A && b <= 0x0D) return i;
    if (b == 0xC2 && i + 1 < s.size() && static_cast<uint8_t>(s[i + 1]) == 0x85) return i;
    if (b == 0xE2 && i + 2 < s.size() && static_cast<uint8_t>(s[i + 1]) == 0x80 &&
        (static_cast<uint8_t>(s[i + 2]) == 0xA8 || static_cast<uint8_t>(s[i + 2]) == 0xA9)) {
      return i;
    }
  }
  return npos;
}

}  // namespace

TextRunScanner::TextRunScanner(std::string_view element, std::string_view follow)
    : follow_(follow) {
  opener_.append("<").append(element);
  closer_.append("</").append(element).append(">");
}

std::vector<std::string_view> TextRunScanner::captures(std::string_view xml) const {
  std::vector<std::string_view> out;
  // Positions of the next closing tag and the next line terminator at or after the position
  // they were searched from. Group starts only move forward, so each search result stays
  // valid until the group start passes it, which keeps the whole scan linear.
  size_t closer = npos, closerFrom = 0;
  bool closerSearched = false;
  size_t terminator = npos;
  bool terminatorSearched = false;

  size_t pos = 0;
  while (pos < xml.size()) {
    const size_t start = xml.find(opener_, pos);
    if (start == npos) break;
    const size_t followAt = start + opener_.size();
    if (followAt >= xml.size()) break;
    if (follow_.find(xml[followAt]) == npos) {
      pos = start + 1;
      continue;
    }
    const size_t group = followAt + 1;
    if (!closerSearched || (closer != npos && closer < group) ||
        (closer == npos && closerFrom > group)) {
      closer = xml.find(closer_, group);
      closerFrom = group;
      closerSearched = true;
    }
    if (closer == npos) break;  // no closing tag anywhere ahead: nothing more can match
    if (!terminatorSearched || (terminator != npos && terminator < group)) {
      terminator = findLineTerminator(xml, group);
      terminatorSearched = true;
    }
    if (terminator != npos && terminator < closer) {
      // Every start before the terminator would need a group crossing it, so none matches.
      pos = terminator;
      continue;
    }
    out.push_back(xml.substr(group, closer - group));
    pos = closer + closer_.size();
  }
  return out;
}

std::string_view TextRunScanner::runText(std::string_view capture) {
  const size_t gt = capture.find('>');
  if (gt == npos || gt == 0) return capture;
  return capture.substr(gt + 1);
}

}  // namespace quillfern
