#include "parsers/OfficeSheetParser.h"

#include <optional>
#include <vector>

#include "parsers/Utf8Text.h"
#include "parsers/XlsxWorkbook.h"

namespace quillfern {

std::expected<std::string, ParseError> OfficeSheetParser::extractText() const {
  auto workbook = XlsxWorkbook::open(fileData_, limits_);
  if (!workbook) return std::unexpected(workbook.error());
  auto books = workbook->workbooks();
  if (!books) return std::unexpected(books.error());

  // The shared strings are the same for every sheet; they are read at the first sheet that
  // parses, which is where a damaged table first matters.
  std::optional<std::optional<std::vector<XlsxWorkbook::SharedString>>> strings;
  std::string out;
  for (const std::string& book : *books) {
    auto sheets = workbook->worksheets(book);
    if (!sheets) return std::unexpected(sheets.error());
    for (const XlsxWorkbook::SheetRef& sheet : *sheets) {
      auto rows = workbook->worksheet(sheet.path);
      if (!rows) continue;
      if (!strings) {
        auto loaded = workbook->sharedStrings();
        if (!loaded) return std::unexpected(loaded.error());
        strings = std::move(*loaded);
      }
      if (!*strings) continue;
      const auto& table = **strings;
      std::string text = sheet.name.value_or(std::string());
      for (const XlsxWorkbook::Row& row : *rows) {
        for (size_t i = 0; i < row.size(); ++i) {
          const XlsxWorkbook::Cell& cell = row[i];
          if (i == 0) {
            const std::string_view letters = utf8::trim(cell.column);
            if (letters != "A") {
              text.push_back(' ');
              text.append(letters);
            }
          }
          if (auto value = XlsxWorkbook::stringValue(cell, table)) {
            text.push_back(' ');
            text.append(utf8::trim(*value));
          }
          for (const auto& run : XlsxWorkbook::richRuns(cell, table)) {
            if (!run) continue;
            text.push_back(' ');
            text.append(utf8::trim(*run));
          }
        }
      }
      out += text;
    }
  }
  return out;
}

}  // namespace quillfern
