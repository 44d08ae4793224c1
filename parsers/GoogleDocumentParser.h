// A Google Docs document resource (the Docs REST reply), decoded to the parts that hold text:
// the title and the text runs of the body's paragraphs. Tables, section breaks, headers,
// footers and styles are not read.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/ParseError.h"

namespace quillfern {

class GoogleDocumentParser {
 public:
  struct TextRun {
    std::optional<std::string> content;
  };
  struct Element {
    std::optional<TextRun> textRun;
  };
  struct Paragraph {
    std::optional<std::vector<Element>> elements;
  };
  struct Content {
    std::optional<Paragraph> paragraph;
  };
  struct Body {
    std::optional<std::vector<Content>> content;
  };

  static std::expected<GoogleDocumentParser, ParseError> decode(std::string_view json);

  // The title and every run's content exactly as received, joined by single spaces.
  std::string extractText() const;

  std::optional<std::string> title;
  std::optional<Body> body;
};

}  // namespace quillfern
