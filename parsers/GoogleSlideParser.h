// A Google Slides presentation resource (the Slides REST reply), decoded to the title and the
// text runs of every shape on every slide. Tables, groups, images and speaker notes are not read.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/ParseError.h"

namespace quillfern {

class GoogleSlideParser {
 public:
  struct TextRun {
    std::optional<std::string> content;
  };
  struct TextElement {
    std::optional<TextRun> textRun;
  };
  struct Text {
    std::optional<std::vector<TextElement>> textElements;
  };
  struct Shape {
    std::optional<std::string> shapeType;  // read but not consulted: every shape's text counts
    std::optional<Text> text;
  };
  struct PageElement {
    std::optional<Shape> shape;
  };
  struct Slide {
    std::optional<std::vector<PageElement>> pageElements;
  };

  static std::expected<GoogleSlideParser, ParseError> decode(std::string_view json);

  // The title and every run's content exactly as received, joined by single spaces.
  std::string extractText() const;

  std::optional<std::string> title;
  std::optional<std::vector<Slide>> slides;
};

}  // namespace quillfern
