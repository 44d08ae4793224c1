// A Google Slides presentation resource (the Slides REST reply), decoded to the title and the
// text runs of every shape on every slide. Tables, groups, images and speaker notes are not read.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/JsonCoding.h"
#include "parsers/ParseError.h"

namespace quillfern {

class GoogleSlideParser {
 public:
  struct TextRun {
    static JsonResult<TextRun> fromJson(const Json& json, const std::string& path);
    std::optional<std::string> content;
  };
  struct TextElement {
    static JsonResult<TextElement> fromJson(const Json& json, const std::string& path);
    std::optional<TextRun> textRun;
  };
  struct Text {
    static JsonResult<Text> fromJson(const Json& json, const std::string& path);
    std::optional<std::vector<TextElement>> textElements;
  };
  struct Shape {
    static JsonResult<Shape> fromJson(const Json& json, const std::string& path);
    std::optional<std::string> shapeType;  // read but not consulted: every shape's text counts
    std::optional<Text> text;
  };
  struct PageElement {
    static JsonResult<PageElement> fromJson(const Json& json, const std::string& path);
    std::optional<Shape> shape;
  };
  struct Slide {
    static JsonResult<Slide> fromJson(const Json& json, const std::string& path);
    std::optional<std::vector<PageElement>> pageElements;
  };

  static std::expected<GoogleSlideParser, ParseError> decode(std::string_view json);
  static JsonResult<GoogleSlideParser> fromJson(const Json& json, const std::string& path);

  // The title and every run's content exactly as received, joined by single spaces.
  std::string extractText() const;

  std::optional<std::string> title;
  std::optional<std::vector<Slide>> slides;
};

}  // namespace quillfern
