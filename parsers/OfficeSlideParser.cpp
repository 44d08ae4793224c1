/*
 * Walks the slides by number, turns the text runs of each into one string and caps the total. An
 * unreadable slide fails the whole file, while one that is not UTF-8 only leaves its line empty.
 */
#include "parsers/OfficeSlideParser.h"

#include "parsers/TextCap.h"
#include "parsers/TextRunScanner.h"
#include "parsers/Utf8Text.h"
#include "parsers/XmlReferences.h"

namespace quillfern {

std::expected<std::string, ParseError> OfficeSlideParser::extractText() const {
  auto archive = ZipArchive::open(fileData_, limits_);
  if (!archive) return std::unexpected(archive.error());
  std::string out;
  for (size_t n = 1;; ++n) {
    const std::string path = "ppt/slides/slide" + std::to_string(n) + ".xml";
    // Checked before reading, so the last slide may overshoot the cap; capText() cuts that off.
    if (!archive->contains(path) || out.size() >= kMaxTextBytes) break;
    auto bytes = archive->read(path);
    if (!bytes) return std::unexpected(bytes.error());
    if (n > 1) out.push_back('\n');
    if (utf8::isValid(*bytes)) out += textFromXML(*bytes);
  }
  return capText(std::move(out));
}

std::string OfficeSlideParser::textFromXML(std::string_view xml) {
  // The follow set keeps the established expression's bracket as written, '.', '*' and '?'
  // included, so both find the same runs.
  static const TextRunScanner scanner("a:t", ">| .*?");
  std::string out;
  // A flag rather than out.empty(), since an empty first run still needs its separator: "" and "x"
  // give " x".
  bool first = true;
  for (std::string_view capture : scanner.captures(xml)) {
    if (!first) out.push_back(' ');
    first = false;
    out.append(decodeXmlReferences(TextRunScanner::runText(capture)));
  }
  return out;
}

}  // namespace quillfern
