#include "parsers/OfficeDocumentParser.h"

#include "parsers/TextCap.h"
#include "parsers/TextRunScanner.h"
#include "parsers/Utf8Text.h"
#include "parsers/XmlReferences.h"

namespace quillfern {

std::expected<std::string, ParseError> OfficeDocumentParser::extractText() const {
  auto archive = ZipArchive::open(fileData_, limits_);
  if (!archive) return std::unexpected(archive.error());
  static const std::string kMainPart = "word/document.xml";
  if (!archive->contains(kMainPart)) return std::string();
  auto bytes = archive->read(kMainPart);
  if (!bytes) return std::unexpected(bytes.error());
  if (!utf8::isValid(*bytes)) return std::string();
  return capText(textFromXML(*bytes));
}

std::string OfficeDocumentParser::textFromXML(std::string_view xml) {
  // '>' for a run without attributes, ' ' for one with them (xml:space="preserve"); the '|' is
  // part of the established expression and kept so both find the same runs.
  static const TextRunScanner scanner("w:t", ">| ");
  std::string out;
  for (std::string_view capture : scanner.captures(xml)) {
    // Decoded before the trim, so a run that is only a referenced space adds nothing.
    const std::string decoded = decodeXmlReferences(TextRunScanner::runText(capture));
    const std::string_view piece = utf8::trim(decoded);
    if (piece.empty()) continue;
    out.append(piece);
    out.push_back(' ');
  }
  return out;
}

}  // namespace quillfern
