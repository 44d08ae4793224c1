#include "parsers/GoogleSheetParser.h"

#include "parsers/JsonDecoding.h"
#include "parsers/TextJoiner.h"

namespace quillfern {

using json::Json;

std::expected<GoogleSheetParser, ParseError> GoogleSheetParser::decode(std::string_view bytes) {
  return json::decodeJson(bytes, [](const Json& root) {
    GoogleSheetParser range;
    const Json* values = json::arrayField(root, "values", "$");
    if (values == nullptr) return range;
    auto& rows = range.values.emplace();
    rows.reserve(values->size());
    for (size_t r = 0; r < values->size(); ++r) {
      const Json& row = (*values)[r];
      const std::string rowPath = "$.values[" + std::to_string(r) + "]";
      if (!row.is_array()) {
        throw json::JsonDecodeFailure{
            ParseError{ParseErrorCode::jsonWrongType, rowPath + ": expected an array"}};
      }
      std::vector<std::string> cells;
      cells.reserve(row.size());
      for (size_t c = 0; c < row.size(); ++c) {
        if (!row[c].is_string()) {
          throw json::JsonDecodeFailure{
              ParseError{ParseErrorCode::jsonWrongType,
                         rowPath + "[" + std::to_string(c) + "]: expected a string"}};
        }
        cells.push_back(row[c].get<std::string>());
      }
      rows.push_back(std::move(cells));
    }
    return range;
  });
}

std::string GoogleSheetParser::extractText() const {
  TextJoiner out;
  if (!values) return out.take();
  for (const auto& row : *values) {
    for (const std::string& cell : row) out.add(cell);
  }
  return out.take();
}

}  // namespace quillfern
