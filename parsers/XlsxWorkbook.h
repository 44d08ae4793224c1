// The workbook reader behind OfficeSheetParser: the parts of an XLSX package that hold cell
// text, read with pugixml. Element names are matched by local name, so packages written with a
// namespace prefix on the spreadsheet elements read like the common unprefixed ones.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/ParseError.h"
#include "parsers/ZipArchive.h"

namespace quillfern {

class XlsxWorkbook {
 public:
  struct SheetRef {
    std::optional<std::string> name;
    std::string path;  // package path of the worksheet part
  };
  struct Cell {
    std::string column;                // letters of the cell reference ("C" for C7)
    std::optional<std::string> type;   // the `t` attribute: "s" for a shared string, ...
    std::optional<std::string> value;  // the stored `<v>` text; absent for inline strings
  };
  using Row = std::vector<Cell>;
  struct SharedString {
    std::optional<std::string> text;               // plain text; absent for rich text
    std::vector<std::optional<std::string>> runs;  // text of each rich-text run, if it has any
  };

  static std::expected<XlsxWorkbook, ParseError> open(std::string_view bytes,
                                                      ZipLimits limits = {});

  // Paths of the workbook parts the package declares (normally one, "xl/workbook.xml").
  std::expected<std::vector<std::string>, ParseError> workbooks();
  // The worksheets of one workbook in workbook order (chart sheets are left out).
  std::expected<std::vector<SheetRef>, ParseError> worksheets(const std::string& workbookPath);
  // The rows of a worksheet; an error when the part is missing or is not a worksheet.
  std::expected<std::vector<Row>, ParseError> worksheet(const std::string& path);
  // The shared strings, or none when the package has no shared-strings part.
  std::expected<std::optional<std::vector<SharedString>>, ParseError> sharedStrings();

  // The cell's text: a shared-string cell's plain text (absent for rich text, or when its index
  // is not in the table), any other cell's stored value.
  static std::optional<std::string> stringValue(const Cell& cell,
                                                const std::vector<SharedString>& strings);
  // The rich-text runs of a shared-string cell; empty for every other cell.
  static const std::vector<std::optional<std::string>>& richRuns(
      const Cell& cell, const std::vector<SharedString>& strings);

 private:
  explicit XlsxWorkbook(ZipArchive archive) : archive_(std::move(archive)) {}

  ZipArchive archive_;
};

}  // namespace quillfern
