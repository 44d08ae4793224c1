#include "parsers/XlsxWorkbook.h"

#include <charconv>
#include <pugixml.hpp>

namespace quillfern {
namespace {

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
    if (n.size() > 3 && endsWith(n, ":id")) return a.value();
  }
  return nullptr;
}

std::string directoryOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// Resolves a relationship target against the directory of its source part, as package paths
// without a leading slash ("xl/worksheets/sheet1.xml").
std::string resolveTarget(const std::string& baseDir, std::string_view target) {
  std::string joined = (!target.empty() && target[0] == '/') ? std::string(target.substr(1))
                                                             : baseDir + std::string(target);
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string seg = joined.substr(start, end - start);
    if (seg == "..") {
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
  return dir + "_rels/" + file + ".rels";
}

ParseError workbookError(std::string message) {
  return ParseError{ParseErrorCode::workbookUnreadable, std::move(message)};
}

std::expected<pugi::xml_document*, ParseError> loadXml(ZipArchive& archive, const std::string& path,
                                                       pugi::xml_document& doc) {
  auto bytes = archive.read(path);
  if (!bytes) return std::unexpected(bytes.error());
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
    if (std::string_view(r.attribute("TargetMode").value()) == "External") continue;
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

std::expected<std::vector<XlsxWorkbook::Row>, ParseError> XlsxWorkbook::worksheet(
    const std::string& path) {
  pugi::xml_document doc;
  if (auto loaded = loadXml(archive_, path, doc); !loaded) return std::unexpected(loaded.error());
  pugi::xml_node root = child(doc, "worksheet");
  if (!root) return std::unexpected(workbookError(path + ": not a worksheet"));
  std::vector<Row> rows;
  for (pugi::xml_node row : child(root, "sheetData").children()) {
    if (row.type() != pugi::node_element || localName(row.name()) != "row") continue;
    Row cells;
    for (pugi::xml_node c : row.children()) {
      if (c.type() != pugi::node_element || localName(c.name()) != "c") continue;
      Cell cell;
      if (pugi::xml_attribute r = c.attribute("r")) {
        if (!columnOf(r.value(), cell.column)) {
          return std::unexpected(workbookError(path + ": bad cell reference"));
        }
      } else {
        // Writers may leave out references; the first cell of such a row is in column A.
        cell.column = cells.empty() ? "A" : std::string();
      }
      if (pugi::xml_attribute t = c.attribute("t")) cell.type = t.value();
      if (pugi::xml_node v = child(c, "v")) cell.value = v.text().get();
      cells.push_back(std::move(cell));
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

std::expected<std::optional<std::vector<XlsxWorkbook::SharedString>>, ParseError>
XlsxWorkbook::sharedStrings() {
  // The content types name the part; the workbook's relationships are asked when they do not.
  std::string path;
  {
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
        if (!rels) continue;
        for (const Relationship& r : *rels) {
          if (endsWith(r.type, kSharedStringsRel))
            path = resolveTarget(directoryOf(book), r.target);
        }
        if (!path.empty()) break;
      }
    }
  }
  if (path.empty() || !archive_.contains(path)) return std::nullopt;

  pugi::xml_document doc;
  if (auto loaded = loadXml(archive_, path, doc); !loaded) return std::unexpected(loaded.error());
  pugi::xml_node sst = child(doc, "sst");
  if (!sst) return std::unexpected(workbookError(path + ": not a shared-strings table"));
  std::vector<SharedString> out;
  for (pugi::xml_node si : sst.children()) {
    if (si.type() != pugi::node_element || localName(si.name()) != "si") continue;
    SharedString s;
    for (pugi::xml_node part : si.children()) {
      if (part.type() != pugi::node_element) continue;
      const std::string_view name = localName(part.name());
      if (name == "t") {
        s.text = part.text().get();
      } else if (name == "r") {
        pugi::xml_node t = child(part, "t");
        s.runs.push_back(t ? std::optional<std::string>(t.text().get()) : std::nullopt);
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

namespace {

// The shared-string index of a cell, when it is one and its value reads as an index.
std::optional<std::optional<size_t>> sharedIndex(const XlsxWorkbook::Cell& cell, size_t count) {
  if (!cell.type || *cell.type != "s" || !cell.value) return std::nullopt;
  std::string_view v = *cell.value;
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  long long index = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), index);
  if (ec != std::errc() || end != v.data() + v.size() || v.empty()) return std::nullopt;
  // An index outside the table adds nothing rather than failing the whole workbook.
  if (index < 0 || static_cast<unsigned long long>(index) >= count) {
    return std::optional<size_t>();
  }
  return std::optional<size_t>(static_cast<size_t>(index));
}

}  // namespace

std::optional<std::string> XlsxWorkbook::stringValue(const Cell& cell,
                                                     const std::vector<SharedString>& strings) {
  const auto shared = sharedIndex(cell, strings.size());
  if (!shared) return cell.value;
  if (!*shared) return std::nullopt;
  return strings[**shared].text;
}

const std::vector<std::optional<std::string>>& XlsxWorkbook::richRuns(
    const Cell& cell, const std::vector<SharedString>& strings) {
  static const std::vector<std::optional<std::string>> kNone;
  const auto shared = sharedIndex(cell, strings.size());
  if (!shared || !*shared) return kNone;
  return strings[**shared].runs;
}

}  // namespace quillfern
