/*
 * Decodes a range of cell texts and flattens it row by row into one text.
 */
#include "parsers/GoogleSheetParser.h"

#include "parsers/JsonReply.h"
#include "parsers/TextJoiner.h"

namespace quillfern {

JsonResult<GoogleSheetParser> GoogleSheetParser::fromJson(const Json& json,
                                                          const std::string& path) {
  JsonObjectReader r(json, path);
  GoogleSheetParser out;
  r.read("values", out.values);
  if (!r) return std::unexpected(r.error());
  return out;
}

std::expected<GoogleSheetParser, ParseError> GoogleSheetParser::decode(std::string_view bytes) {
  return decodeReply<GoogleSheetParser>(bytes);
}

// Rows may differ in length. [["a","b"],["c"]] gives "a b c", so row borders cannot be recovered
// from the result.
std::string GoogleSheetParser::extractText() const {
  TextJoiner out;
  // A range without values is a sheet without text, not an error.
  if (!values) return out.take();
  for (const auto& row : *values) {
    for (const std::string& cell : row) out.add(cell);
  }
  return out.take();
}

}  // namespace quillfern
