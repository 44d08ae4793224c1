// Text of a workbook (XLSX): for each worksheet, its name and then its cells row by row, each
// cell's text preceded by one space. A workbook without a shared-strings part gives no text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "parsers/ParseError.h"
#include "parsers/ZipArchive.h"

namespace quillfern {

class OfficeSheetParser {
 public:
  explicit OfficeSheetParser(std::string_view fileData, ZipLimits limits = {})
      : fileData_(fileData), limits_(limits) {}

  // An error when the package, its workbook and worksheet lists or its shared strings cannot
  // be read. A worksheet that cannot be read is skipped.
  std::expected<std::string, ParseError> extractText() const;

 private:
  std::string_view fileData_;
  ZipLimits limits_;
};

}  // namespace quillfern
