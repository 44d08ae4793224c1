// Text of a word-processing file (DOCX): the runs of its main part, word/document.xml, found by
// a text-run scan rather than an XML parser. Headers, footers, notes and comments are not read.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "parsers/ParseError.h"
#include "parsers/ZipArchive.h"

namespace quillfern {

class OfficeDocumentParser {
 public:
  explicit OfficeDocumentParser(std::string_view fileData, ZipLimits limits = {})
      : fileData_(fileData), limits_(limits) {}

  // An error when the bytes are not a ZIP package or the main part cannot be extracted; the
  // empty text when the package has no main part or it is not UTF-8.
  std::expected<std::string, ParseError> extractText() const;

  // Each run trimmed of white space; non-empty ones each followed by one space. Character and
  // entity references stay as written.
  static std::string textFromXML(std::string_view xml);

 private:
  std::string_view fileData_;
  ZipLimits limits_;
};

}  // namespace quillfern
