#include "parsers/OfficeSheetParser.h"

#include <optional>
#include <vector>

#include "parsers/TextCap.h"
#include "parsers/Utf8Text.h"
#include "parsers/XlsxWorkbook.h"

namespace quillfern {

std::expected<std::string, ParseError> OfficeSheetParser::extractText() const {
  auto workbook = XlsxWorkbook::open(fileData_, limits_);
  if (!workbook) return std::unexpected(workbook.error());
  auto books = workbook->workbooks();
  if (!books) return std::unexpected(books.error());

  // The shared strings are the same for every sheet; they are read at the first sheet that
  // parses, which is where a damaged table first matters. Cells are streamed, so the table
  // has to be at hand before a sheet is read: a damaged table is reported only once a sheet
  // has been found readable.
  std::optional<std::expected<std::optional<XlsxWorkbook::SharedStrings>, ParseError>> strings;
  std::string out;
  bool full = false;
  for (const std::string& book : *books) {
    auto sheets = workbook->worksheets(book);
    if (!sheets) return std::unexpected(sheets.error());
    for (const XlsxWorkbook::SheetRef& sheet : *sheets) {
      if (full) return out;
      if (!strings) strings = workbook->sharedStrings();
      if (!*strings) {
        auto readable = workbook->readWorksheet(sheet.path, [](const auto&, bool) { return true; });
        if (!readable) continue;
        return std::unexpected(strings->error());
      }
      // Without a shared-strings part a sheet adds nothing, so it need not be read.
      if (!**strings) continue;
      const XlsxWorkbook::SharedStrings& table = ***strings;
      // A sheet that turns out damaged adds nothing, so its text is kept apart until it has
      // been read to the end.
      std::string text;
      const size_t room = kMaxTextBytes - out.size();
      appendCapped(text, sheet.name.value_or(std::string()), room);
      auto add = [&](std::string_view piece) {
        return appendCapped(text, " ", room) && appendCapped(text, utf8::trim(piece), room);
      };
      auto read =
          workbook->readWorksheet(sheet.path, [&](const XlsxWorkbook::Cell& cell, bool firstInRow) {
            if (firstInRow) {
              const std::string_view letters = utf8::trim(cell.column);
              if (letters != "A" && !add(letters)) return false;
            }
            if (auto value = XlsxWorkbook::stringValue(cell, table)) {
              if (!add(*value)) return false;
            }
            for (std::string_view run : XlsxWorkbook::richRuns(cell, table)) {
              if (!add(run)) return false;
            }
            return true;
          });
      if (!read) continue;
      full = text.size() >= room;
      out += text;
    }
  }
  return out;
}

}  // namespace quillfern
