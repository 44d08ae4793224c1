// Plain text of an HTML page, as the parsers index it: the text of the whole document (title
// included, scripts and styles left out), character references decoded, white space trimmed at
// both ends and every run reduced to one space; block boundaries count as white space.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillfern {

class HtmlText {
 public:
  // Expects valid UTF-8. None when the page cannot be parsed, which includes pages nesting
  // elements far deeper than real pages do (their parse would take quadratic time).
  static std::optional<std::string> documentText(std::string_view html);
};

}  // namespace quillfern
