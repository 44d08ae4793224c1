// The workbook reader behind OfficeSheetParser: the parts of an XLSX package that hold cell
// text. The small structural parts are read with pugixml; worksheets and the shared strings,
// which can be hundreds of megabytes once inflated, are streamed. Element names are matched by
// local name, so packages written with a namespace prefix on the spreadsheet elements read like the
// common unprefixed ones.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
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
  // Hears the cells of a worksheet as they are read, row by row. `firstInRow` is true for the
  // first cell of each row. Returns false to stop reading the sheet.
  using CellSink = std::function<bool(const Cell& cell, bool firstInRow)>;

  // The shared-strings table, packed: every text in one buffer, so that millions of short
  // strings cost little more than their bytes.
  class SharedStrings {
   public:
    size_t size() const { return entries_.size(); }
    // Plain text of string `i`; absent for rich text.
    std::optional<std::string_view> text(size_t i) const;
    // Text of each rich-text run of string `i` that has any.
    std::vector<std::string_view> runs(size_t i) const;
    // Adds the next string: its plain text (none for rich text) and the text of its runs.
    // False when the table cannot take more.
    bool add(const std::optional<std::string>& text, const std::vector<std::string>& runs);

   private:
    void addPiece(std::string_view piece);
    struct Piece {
      uint64_t offset;
      uint32_t length;
    };
    struct Entry {
      uint32_t firstPiece;  // the plain text when there is one, then the runs
      uint32_t pieces;
      bool hasText;
    };
    std::string bytes_;
    std::vector<Piece> pieces_;
    std::vector<Entry> entries_;
  };

  static std::expected<XlsxWorkbook, ParseError> open(std::string_view bytes,
                                                      ZipLimits limits = {});

  // Paths of the workbook parts the package declares (normally one, "xl/workbook.xml").
  std::expected<std::vector<std::string>, ParseError> workbooks();
  // The worksheets of one workbook in workbook order (chart sheets are left out).
  std::expected<std::vector<SheetRef>, ParseError> worksheets(const std::string& workbookPath);
  // Streams the cells of a worksheet to `sink`, so that no sheet is ever held whole; an error
  // when the part is missing, is not a worksheet or is ill-formed (found once `sink` has
  // seen the cells before the fault). Stopping through `sink` is no error.
  std::expected<void, ParseError> readWorksheet(const std::string& path, const CellSink& sink);
  // The shared strings, or none when the package has no shared-strings part.
  std::expected<std::optional<SharedStrings>, ParseError> sharedStrings();

  // The cell's text: a shared-string cell's plain text (absent for rich text, or when its index
  // is not in the table), any other cell's stored value.
  static std::optional<std::string_view> stringValue(const Cell& cell,
                                                     const SharedStrings& strings);
  // The rich-text runs of a shared-string cell; empty for every other cell.
  static std::vector<std::string_view> richRuns(const Cell& cell, const SharedStrings& strings);

 private:
  explicit XlsxWorkbook(ZipArchive archive) : archive_(std::move(archive)) {}

  ZipArchive archive_;
};

}  // namespace quillfern
