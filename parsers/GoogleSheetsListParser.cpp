#include "parsers/GoogleSheetsListParser.h"

#include "parsers/JsonDecoding.h"

namespace quillfern {

using json::Json;

std::expected<GoogleSheetsListParser, ParseError> GoogleSheetsListParser::decode(
    std::string_view bytes) {
  return json::decodeJson(bytes, [](const Json& root) {
    GoogleSheetsListParser list;
    list.spreadsheetId = json::requiredString(root, "spreadsheetId", "$");
    auto sheets = json::optionalRecords<Sheet>(
        root, "sheets", "$", [](const Json& s, const std::string& path) {
          Sheet sheet;
          if (const Json* p = json::objectField(s, "properties", path)) {
            const std::string pPath = path + ".properties";
            sheet.properties = Properties{json::optionalInteger(*p, "sheetId", pPath),
                                          json::optionalString(*p, "title", pPath)};
          }
          return sheet;
        });
    if (!sheets) json::missing("$.sheets");
    list.sheets = std::move(*sheets);
    return list;
  });
}

std::vector<std::string> GoogleSheetsListParser::sheetTitles() const {
  std::vector<std::string> out;
  for (const Sheet& s : sheets) {
    if (s.properties && s.properties->title) out.push_back(*s.properties->title);
  }
  return out;
}

}  // namespace quillfern
