/*
 * Opens an XLSX package and turns its parts into cell text. Package relationships lead to workbook
 * parts, and a workbook's sheet list joined with its own relationships leads to worksheet paths,
 * which readWorksheet takes. Worksheets and shared strings pass through streamPart into handlers
 * that track their place by element depth, while the small structural parts are loaded as trees. A
 * cell may hold just an index, so stringValue and richRuns need the table from sharedStrings to
 * turn it into text. Errors travel back as ParseError values.
 */
#include "parsers/XlsxWorkbook.h"

#include <charconv>
#include <pugixml.hpp>

#include "parsers/TextCap.h"
#include "parsers/XmlStream.h"

namespace quillfern {
namespace {

// Relationship types are compared by ending, because the transitional and strict forms of the
// format put different URI prefixes before the same last segment. The leading slash makes the
// ending match a whole segment.
constexpr std::string_view kWorksheetRel = "/worksheet";
constexpr std::string_view kOfficeDocumentRel = "/officeDocument";
constexpr std::string_view kSharedStringsRel = "/sharedStrings";
constexpr std::string_view kSharedStringsType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";

std::string_view localName(const char* name) {
  std::string_view n(name);
  const size_t colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Gives a null handle when nothing matches. A null pugixml node has no children, so lookups can be
// chained and a missing level simply yields nothing.
pugi::xml_node child(pugi::xml_node node, std::string_view name) {
  for (pugi::xml_node c : node.children()) {
    if (c.type() == pugi::node_element && localName(c.name()) == name) return c;
  }
  return {};
}

// The relationship id of a <sheet>: an attribute "id" in whatever prefix the package bound to
// the relationships namespace (almost always "r:id").
const char* relationshipId(pugi::xml_node sheet) {
  for (pugi::xml_attribute a : sheet.attributes()) {
    std::string_view n(a.name());
    // The size test demands a non-empty prefix: "r:id" passes, while a bare "id" or "sheetId" does
    // not. The returned text belongs to the document, which must outlive its use.
    if (n.size() > 3 && endsWith(n, ":id")) return a.value();
  }
  return nullptr;
}

std::string directoryOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  // The slash is kept so that a target can be appended directly: "xl/workbook.xml" gives "xl/",
  // and a part at the root gives the empty text.
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// Resolves a relationship target against the directory of its source part, as package paths
// without a leading slash ("xl/worksheets/sheet1.xml").
std::string resolveTarget(const std::string& baseDir, std::string_view target) {
  // A leading slash means the target counts from the package root, so baseDir is left out. With
  // baseDir "xl/", "/xl/a.xml" and "a.xml" both become "xl/a.xml", and "../b.xml" becomes "b.xml".
  std::string joined = (!target.empty() && target[0] == '/') ? std::string(target.substr(1))
                                                             : baseDir + std::string(target);
  std::vector<std::string> parts;
  size_t start = 0;
  // Running while start equals the size is harmless: the last segment is then empty and dropped,
  // and start moves past the end.
  while (start <= joined.size()) {
    size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string seg = joined.substr(start, end - start);
    if (seg == "..") {
      // A ".." at the root has nothing to remove and is ignored, so a result cannot climb out of
      // the package.
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(std::move(seg));
    }
    start = end + 1;
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.push_back('/');
    out += parts[i];
  }
  return out;
}

std::string relsPathFor(const std::string& part) {
  const size_t slash = part.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
  const std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
  // The relationships of "xl/workbook.xml" are in "xl/_rels/workbook.xml.rels".
  return dir + "_rels/" + file + ".rels";
}

ParseError workbookError(std::string message) {
  return ParseError{ParseErrorCode::workbookUnreadable, std::move(message)};
}

std::expected<pugi::xml_document*, ParseError> loadXml(ZipArchive& archive, const std::string& path,
                                                       pugi::xml_document& doc) {
  auto bytes = archive.read(path);
  if (!bytes) return std::unexpected(bytes.error());
  // load_buffer parses a private copy, so the inflated bytes may go when this function returns.
  // The returned pointer is the caller's own doc, and node handles last as long as that object.
  const pugi::xml_parse_result result = doc.load_buffer(bytes->data(), bytes->size());
  if (!result) return std::unexpected(workbookError(path + ": " + result.description()));
  return &doc;
}

struct Relationship {
  std::string id, type, target;
};

std::expected<std::vector<Relationship>, ParseError> loadRelationships(ZipArchive& archive,
                                                                       const std::string& path) {
  pugi::xml_document doc;
  if (auto loaded = loadXml(archive, path, doc); !loaded) return std::unexpected(loaded.error());
  pugi::xml_node root = child(doc, "Relationships");
  if (!root) return std::unexpected(workbookError(path + ": no relationships"));
  std::vector<Relationship> out;
  for (pugi::xml_node r : root.children()) {
    if (r.type() != pugi::node_element || localName(r.name()) != "Relationship") continue;
    // External targets lie outside the package and must not be resolved as part paths.
    if (std::string_view(r.attribute("TargetMode").value()) == "External") continue;
    // The fields are copied into strings because doc is destroyed on return.
    out.push_back(
        {r.attribute("Id").value(), r.attribute("Type").value(), r.attribute("Target").value()});
  }
  return out;
}

// Splits "AB12" into its column letters; false when the text is not a cell reference.
bool columnOf(std::string_view ref, std::string& column) {
  size_t i = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z')))
    ++i;
  // Both letters and digits are required: "AB12" stops at i = 2 and gives "AB", while "12" and
  // "AB" fail. On failure column is left untouched.
  if (i == 0 || i == ref.size()) return false;
  for (size_t k = i; k < ref.size(); ++k) {
    if (ref[k] < '0' || ref[k] > '9') return false;
  }
  column.assign(ref.substr(0, i));
  return true;
}

}  // namespace

std::expected<XlsxWorkbook, ParseError> XlsxWorkbook::open(std::string_view bytes,
                                                           ZipLimits limits) {
  auto archive = ZipArchive::open(bytes, limits);
  if (!archive) return std::unexpected(archive.error());
  return XlsxWorkbook(std::move(*archive));
}

std::expected<std::vector<std::string>, ParseError> XlsxWorkbook::workbooks() {
  auto rels = loadRelationships(archive_, "_rels/.rels");
  if (!rels) return std::unexpected(rels.error());
  std::vector<std::string> out;
  for (const Relationship& r : *rels) {
    // Package-level targets resolve against the root, hence the empty base directory.
    if (endsWith(r.type, kOfficeDocumentRel)) out.push_back(resolveTarget("", r.target));
  }
  return out;
}

std::expected<std::vector<XlsxWorkbook::SheetRef>, ParseError> XlsxWorkbook::worksheets(
    const std::string& workbookPath) {
  pugi::xml_document doc;
  if (auto loaded = loadXml(archive_, workbookPath, doc); !loaded) {
    return std::unexpected(loaded.error());
  }
  auto rels = loadRelationships(archive_, relsPathFor(workbookPath));
  if (!rels) return std::unexpected(rels.error());
  pugi::xml_node sheets = child(child(doc, "workbook"), "sheets");
  const std::string dir = directoryOf(workbookPath);
  std::vector<SheetRef> out;
  for (pugi::xml_node sheet : sheets.children()) {
    if (sheet.type() != pugi::node_element || localName(sheet.name()) != "sheet") continue;
    const char* rid = relationshipId(sheet);
    if (rid == nullptr) continue;
    for (const Relationship& r : *rels) {
      // Both id and type must match, so a chart sheet finds no partner and is left out without an
      // error, as is a sheet whose id is unknown. If several entries match, the first wins.
      if (r.id != rid || !endsWith(r.type, kWorksheetRel)) continue;
      SheetRef ref;
      if (pugi::xml_attribute name = sheet.attribute("name")) ref.name = name.value();
      ref.path = resolveTarget(dir, r.target);
      out.push_back(std::move(ref));
      break;
    }
  }
  return out;
}

namespace {

const char* attribute(const char** attributes, std::string_view name) {
  // The array alternates names and values and ends with a null name, hence the step of two.
  for (const char** a = attributes; a[0] != nullptr; a += 2) {
    if (XmlStream::localName(a[0]) == name) return a[1];
  }
  return nullptr;
}

// Text longer than any file may give is cut where it is read; the rest could never be used.
void appendBounded(std::string& to, std::string_view chars) {
  // Text can arrive in several pieces, so the room left is worked out anew for each; once the
  // string is full, later pieces are dropped.
  if (to.size() < kMaxTextBytes) to.append(chars.substr(0, kMaxTextBytes - to.size()));
}

// worksheet > sheetData > row > c > v, by depth: only the first sheetData counts, as in a tree
// reader's first-child lookup, and only the first <v> of a cell.
class WorksheetReader final : public XmlStream::Handler {
 public:
  // Only a reference is kept, so the sink must outlive the reader.
  explicit WorksheetReader(const XlsxWorkbook::CellSink& sink) : sink_(sink) {}

  void start(std::string_view name, const char** attributes) override {
    // Depth rises here before any test and falls in end() after all of them, so both see the same
    // number for one element: 1 for worksheet, 4 for c, 5 for v. It is counted even after a
    // failure or stop, to stay balanced.
    ++depth_;
    if (failed() || stopped) return;
    if (depth_ == 1) {
      if (name != "worksheet") error = "not a worksheet";
    } else if (depth_ == 2) {
      inSheetData_ = name == "sheetData" && !sawSheetData_;
      if (inSheetData_) sawSheetData_ = true;
    } else if (depth_ == 3 && inSheetData_) {
      inRow_ = name == "row";
      firstInRow_ = true;
    } else if (depth_ == 4 && inRow_ && name == "c") {
      inCell_ = true;
      sawValue_ = false;
      // A fresh cell keeps the type and value of the previous one from carrying over.
      cell_ = XlsxWorkbook::Cell{};
      // A row of three cells without references gets the columns "A", "" and "".
      if (const char* r = attribute(attributes, "r")) {
        if (!columnOf(r, cell_.column)) error = "bad cell reference";
      } else {
        // Writers may leave out references; the first cell of such a row is in column A.
        cell_.column = firstInRow_ ? "A" : std::string();
      }
      if (const char* t = attribute(attributes, "t")) cell_.type = t;
    } else if (depth_ == 5 && inCell_ && name == "v" && !sawValue_) {
      sawValue_ = inValue_ = true;
      // Creating the string here makes an empty <v/> an empty value, distinct from a cell with no
      // <v> at all.
      cell_.value.emplace();
    }
  }

  void end(std::string_view) override {
    // Events can still arrive from the piece being parsed after a failure or stop; this test keeps
    // the sink from being called again.
    if (!failed() && !stopped) {
      if (depth_ == 5) inValue_ = false;
      if (depth_ == 4 && inCell_) {
        inCell_ = false;
        // The cell is handed over at its end tag, when its value is complete. The sink sees the
        // reader's own cell_, which the next <c> overwrites, so anything kept longer must be
        // copied.
        stopped = !sink_(cell_, firstInRow_);
        firstInRow_ = false;
      }
      if (depth_ == 3) inRow_ = false;
      if (depth_ == 2) inSheetData_ = false;
    }
    --depth_;
  }

  void text(std::string_view chars) override {
    // The depth test leaves out text of elements nested inside <v>.
    if (inValue_ && depth_ == 5) appendBounded(*cell_.value, chars);
  }

  bool failed() const { return !error.empty(); }

  std::string error;
  bool stopped = false;

 private:
  const XlsxWorkbook::CellSink& sink_;
  int depth_ = 0;
  bool inSheetData_ = false, sawSheetData_ = false, inRow_ = false, firstInRow_ = false;
  bool inCell_ = false, inValue_ = false, sawValue_ = false;
  XlsxWorkbook::Cell cell_;
};

// Feeds a part to a stream reader until the reader fails, stops, or the part ends.
template <class Reader>
std::expected<void, ParseError> streamPart(ZipArchive& archive, const std::string& path,
                                           Reader& reader) {
  XmlStream xml(reader);
  bool wellFormed = true;
  // Returning false ends the streaming early, whether through bad XML, a reader error or a stop;
  // the checks below tell these apart.
  auto streamed = archive.stream(path, [&](std::string_view piece) {
    wellFormed = xml.feed(piece);
    return wellFormed && !reader.failed() && !reader.stopped;
  });
  if (!streamed) return std::unexpected(streamed.error());
  if (reader.failed()) return std::unexpected(workbookError(path + ": " + reader.error));
  // A stop counts as success and must return before finish(), since the rest of the part was not
  // fed.
  if (reader.stopped) return {};
  if (!wellFormed || !xml.finish())
    return std::unexpected(workbookError(path + ": " + xml.error()));
  // Checked again for an error the reader may have set during finish().
  if (reader.failed()) return std::unexpected(workbookError(path + ": " + reader.error));
  return {};
}

}  // namespace

std::expected<void, ParseError> XlsxWorkbook::readWorksheet(const std::string& path,
                                                            const CellSink& sink) {
  WorksheetReader reader(sink);
  return streamPart(archive_, path, reader);
}

namespace {

// sst > si > (t | r > t). The plain text is the last <t> directly in <si>, as a tree reader
// that assigns it for each would leave it; a run's text is its first <t>.
class SharedStringsReader final : public XmlStream::Handler {
 public:
  void start(std::string_view name, const char**) override {
    ++depth_;
    if (failed()) return;
    if (depth_ == 1) {
      if (name != "sst") error = "not a shared-strings table";
    } else if (depth_ == 2) {
      // Other elements at this depth are not items and must not take up an index.
      inItem_ = name == "si";
      if (inItem_) {
        text_.reset();
        runs_.clear();
      }
    } else if (depth_ == 3 && inItem_) {
      if (name == "t") {
        // emplace discards the text of an earlier <t>, which is how the last one wins.
        text_.emplace();
        // Characters go straight into the string being built. The pointer into runs_ below is
        // renewed after every emplace_back, which may move the strings.
        collecting_ = &*text_;
      } else if (name == "r") {
        // Only <r> opens a run, so the <t> inside phonetic text (rPh) is not collected.
        inRun_ = true;
        runHasText_ = false;
      }
    } else if (depth_ == 4 && inRun_ && name == "t" && !runHasText_) {
      runHasText_ = true;
      runs_.emplace_back();
      collecting_ = &runs_.back();
    }
  }

  void end(std::string_view) override {
    if (!failed()) {
      if (depth_ == 4 || depth_ == 3) collecting_ = nullptr;
      if (depth_ == 3) inRun_ = false;
      if (depth_ == 2 && inItem_) {
        inItem_ = false;
        // An item without any text is added too, because cells refer to strings by position and a
        // gap would shift all later indexes.
        addItem();
      }
    }
    --depth_;
  }

  void text(std::string_view chars) override {
    if (collecting_ != nullptr) appendBounded(*collecting_, chars);
  }

  bool failed() const { return !error.empty(); }

  std::string error;
  bool stopped = false;  // never: the whole table is needed
  XlsxWorkbook::SharedStrings table;

 private:
  void addItem() {
    if (!table.add(text_, runs_)) error = "too many shared strings";
  }

  int depth_ = 0;
  bool inItem_ = false, inRun_ = false, runHasText_ = false;
  std::optional<std::string> text_;
  std::vector<std::string> runs_;
  std::string* collecting_ = nullptr;
};

}  // namespace

std::expected<std::optional<XlsxWorkbook::SharedStrings>, ParseError>
XlsxWorkbook::sharedStrings() {
  // The content types name the part; the workbook's relationships are asked when they do not.
  std::string path;
  {
    // The block frees this tree before the shared strings are read. If the part is absent,
    // unreadable or silent, path stays empty and the relationships are tried.
    pugi::xml_document types;
    if (archive_.contains("[Content_Types].xml") &&
        loadXml(archive_, "[Content_Types].xml", types)) {
      for (pugi::xml_node o : child(types, "Types").children()) {
        if (localName(o.name()) == "Override" &&
            std::string_view(o.attribute("ContentType").value()) == kSharedStringsType) {
          path = resolveTarget("", o.attribute("PartName").value());
          break;
        }
      }
    }
  }
  if (path.empty()) {
    auto books = workbooks();
    if (books) {
      for (const std::string& book : *books) {
        auto rels = loadRelationships(archive_, relsPathFor(book));
        // A workbook whose relationships cannot be read is passed over, so another one may still
        // name the part.
        if (!rels) continue;
        for (const Relationship& r : *rels) {
          if (endsWith(r.type, kSharedStringsRel))
            path = resolveTarget(directoryOf(book), r.target);
        }
        if (!path.empty()) break;
      }
    }
  }
  // A missing part is a normal outcome and gives no table; a part that exists but cannot be read
  // is an error.
  if (path.empty() || !archive_.contains(path)) return std::nullopt;

  SharedStringsReader reader;
  if (auto read = streamPart(archive_, path, reader); !read) return std::unexpected(read.error());
  return std::move(reader.table);
}

void XlsxWorkbook::SharedStrings::addPiece(std::string_view piece) {
  // The offset must be taken before the append. Adding "ab" and then "cde" to an empty table gives
  // pieces {0, 2} and {2, 3}.
  pieces_.push_back({bytes_.size(), static_cast<uint32_t>(piece.size())});
  bytes_.append(piece);
}

bool XlsxWorkbook::SharedStrings::add(const std::optional<std::string>& text,
                                      const std::vector<std::string>& runs) {
  // Piece positions and counts are stored in 32 bits. The test allows for one plain text plus all
  // runs and comes before any change, so a refused string leaves the table as it was.
  if (entries_.size() >= UINT32_MAX || pieces_.size() + runs.size() + 1 >= UINT32_MAX) {
    return false;
  }
  const auto first = static_cast<uint32_t>(pieces_.size());
  if (text) addPiece(*text);
  for (const std::string& run : runs) addPiece(run);
  // With five pieces stored, a rich string of two runs becomes the entry {5, 2, false}.
  entries_.push_back({first, static_cast<uint32_t>(pieces_.size() - first), text.has_value()});
  return true;
}

std::optional<std::string_view> XlsxWorkbook::SharedStrings::text(size_t i) const {
  // The index is not checked here; callers must keep i below size(). The view points into bytes_,
  // so a later add() may invalidate it.
  const Entry& e = entries_[i];
  if (!e.hasText) return std::nullopt;
  const Piece& p = pieces_[e.firstPiece];
  return std::string_view(bytes_).substr(p.offset, p.length);
}

std::vector<std::string_view> XlsxWorkbook::SharedStrings::runs(size_t i) const {
  const Entry& e = entries_[i];
  std::vector<std::string_view> out;
  // When there is plain text it is piece 0 of the entry, so the runs begin at 1.
  for (uint32_t k = e.hasText ? 1 : 0; k < e.pieces; ++k) {
    const Piece& p = pieces_[e.firstPiece + k];
    out.push_back(std::string_view(bytes_).substr(p.offset, p.length));
  }
  return out;
}

namespace {

// The shared-string index of a cell, when it is one and its value reads as an index.
std::optional<std::optional<size_t>> sharedIndex(const XlsxWorkbook::Cell& cell, size_t count) {
  // The outer optional says whether the cell refers to the table at all, the inner one whether the
  // index is in it.
  if (!cell.type || *cell.type != "s" || !cell.value) return std::nullopt;
  std::string_view v = *cell.value;
  // from_chars does not accept a plus sign, so one is removed first.
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  long long index = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), index);
  // The whole value must be a number. "12x", an empty value or one too large for long long counts
  // as no index, and stringValue then returns the stored text.
  if (ec != std::errc() || end != v.data() + v.size() || v.empty()) return std::nullopt;
  // An index outside the table adds nothing rather than failing the whole workbook.
  if (index < 0 || static_cast<unsigned long long>(index) >= count) {
    return std::optional<size_t>();
  }
  return std::optional<size_t>(static_cast<size_t>(index));
}

}  // namespace

std::optional<std::string_view> XlsxWorkbook::stringValue(const Cell& cell,
                                                          const SharedStrings& strings) {
  const auto shared = sharedIndex(cell, strings.size());
  if (!shared) {
    if (!cell.value) return std::nullopt;
    // This view points into the cell, whereas the one from the table below points into strings, so
    // the result lasts only as long as its source.
    return std::string_view(*cell.value);
  }
  if (!*shared) return std::nullopt;
  return strings.text(**shared);
}

std::vector<std::string_view> XlsxWorkbook::richRuns(const Cell& cell,
                                                     const SharedStrings& strings) {
  const auto shared = sharedIndex(cell, strings.size());
  if (!shared || !*shared) return {};
  return strings.runs(**shared);
}

}  // namespace quillfern
