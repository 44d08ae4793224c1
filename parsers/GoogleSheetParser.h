// One value range of a Google Sheets spreadsheet (the Sheets REST reply for a sheet's values):
// rows of cell texts, turned into one text.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/JsonCoding.h"
#include "parsers/ParseError.h"

namespace quillfern {

class GoogleSheetParser {
 public:
  // Every cell must be a JSON string; a number, boolean or null cell fails the whole range.
  static std::expected<GoogleSheetParser, ParseError> decode(std::string_view json);
  static JsonResult<GoogleSheetParser> fromJson(const Json& json, const std::string& path);

  // Every cell in reading order joined by single spaces; rows get no separator of their own.
  std::string extractText() const;

  std::optional<std::vector<std::vector<std::string>>> values;
};

}  // namespace quillfern
