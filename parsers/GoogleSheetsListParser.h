// A Google Sheets spreadsheet resource, read for the titles of its sheets (each sheet's values
// are then fetched as a range of its own).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/JsonCoding.h"
#include "parsers/ParseError.h"

namespace quillfern {

class GoogleSheetsListParser {
 public:
  struct Properties {
    static JsonResult<Properties> fromJson(const Json& json, const std::string& path);
    std::optional<int64_t> sheetId;
    std::optional<std::string> title;
  };
  struct Sheet {
    static JsonResult<Sheet> fromJson(const Json& json, const std::string& path);
    std::optional<Properties> properties;
  };

  // "spreadsheetId" and "sheets" are required.
  static std::expected<GoogleSheetsListParser, ParseError> decode(std::string_view json);
  static JsonResult<GoogleSheetsListParser> fromJson(const Json& json, const std::string& path);

  // The titles in sheet order; sheets without properties or title are left out.
  std::vector<std::string> sheetTitles() const;

  std::string spreadsheetId;
  std::vector<Sheet> sheets;
};

}  // namespace quillfern
