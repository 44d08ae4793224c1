/*
 * Decodes a spreadsheet reply and lists its sheet titles. The nested fromJson methods each report
 * a failed read upward, so sheetTitles works only on a fully decoded reply.
 */
#include "parsers/GoogleSheetsListParser.h"

#include "parsers/JsonReply.h"

namespace quillfern {

using List = GoogleSheetsListParser;

JsonResult<List::Properties> List::Properties::fromJson(const Json& json, const std::string& path) {
  JsonObjectReader r(json, path);
  Properties out;
  r.read("sheetId", out.sheetId);
  r.read("title", out.title);
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<List::Sheet> List::Sheet::fromJson(const Json& json, const std::string& path) {
  JsonObjectReader r(json, path);
  Sheet out;
  r.read("properties", out.properties);
  if (!r) return std::unexpected(r.error());
  return out;
}

JsonResult<List> List::fromJson(const Json& json, const std::string& path) {
  JsonObjectReader r(json, path);
  List out;
  r.read("spreadsheetId", out.spreadsheetId);
  r.read("sheets", out.sheets);
  if (!r) return std::unexpected(r.error());
  return out;
}

std::expected<List, ParseError> List::decode(std::string_view bytes) {
  return decodeReply<List>(bytes);
}

// Positions in the result need not match those in sheets: of three sheets whose second has no
// title, two titles come back, and the third sheet's is at index 1. Duplicates are kept.
std::vector<std::string> List::sheetTitles() const {
  std::vector<std::string> out;
  for (const Sheet& s : sheets) {
    if (s.properties && s.properties->title) out.push_back(*s.properties->title);
  }
  return out;
}

}  // namespace quillfern
