// A Google Docs document resource (the Docs REST reply), decoded to the parts that hold text:
// the title and the text runs of the body's paragraphs. Tables, section breaks, headers,
// footers and styles are not read.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/JsonCoding.h"
#include "parsers/ParseError.h"

namespace quillfern {

class GoogleDocumentParser {
 public:
  struct TextRun {
    static JsonResult<TextRun> fromJson(const Json& json, const std::string& path);
    std::optional<std::string> content;
  };
  struct Element {
    static JsonResult<Element> fromJson(const Json& json, const std::string& path);
    std::optional<TextRun> textRun;
  };
  struct Paragraph {
    static JsonResult<Paragraph> fromJson(const Json& json, const std::string& path);
    std::optional<std::vector<Element>> elements;
  };
  struct Content {
    static JsonResult<Content> fromJson(const Json& json, const std::string& path);
    std::optional<Paragraph> paragraph;
  };
  struct Body {
    static JsonResult<Body> fromJson(const Json& json, const std::string& path);
    std::optional<std::vector<Content>> content;
  };

  static std::expected<GoogleDocumentParser, ParseError> decode(std::string_view json);
  static JsonResult<GoogleDocumentParser> fromJson(const Json& json, const std::string& path);

  // The title and every run's content exactly as received, joined by single spaces.
  std::string extractText() const;

  std::optional<std::string> title;
  std::optional<Body> body;
};

}  // namespace quillfern
