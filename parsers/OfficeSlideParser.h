// Text of a presentation (PPTX): the DrawingML runs of ppt/slides/slide1.xml, slide2.xml, ...
// up to the first gap in the numbering, one line per slide. Notes and layouts are not read.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "parsers/ParseError.h"
#include "parsers/ZipArchive.h"

namespace quillfern {

class OfficeSlideParser {
 public:
  explicit OfficeSlideParser(std::string_view fileData, ZipLimits limits = {})
      : fileData_(fileData), limits_(limits) {}

  // An error when the bytes are not a ZIP package or a slide cannot be extracted.
  std::expected<std::string, ParseError> extractText() const;

  // The runs of one slide exactly as written (untrimmed, empty ones kept), joined by spaces.
  static std::string textFromXML(std::string_view xml);

 private:
  std::string_view fileData_;
  ZipLimits limits_;
};

}  // namespace quillfern
