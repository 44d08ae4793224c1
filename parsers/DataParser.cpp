/*
 * Chooses a text extractor for a file by comparing its extension or MIME type with two fixed route
 * tables. Once a row matches, workerLimits decides where the work runs: with limits, the request
 * goes to the calling thread's ParserWorker; without them, the row's function is called directly.
 * Input that matches no row is read as plain text in place. Attachments are the exception, since
 * their whole JSON goes to the worker before it is decoded, and in process they are unwrapped and
 * passed back through parse.
 */
#include "parsers/DataParser.h"

#include <algorithm>
#include <array>

#include "parsers/AdobePDFParser.h"
#include "parsers/GoogleAttachmentParser.h"
#include "parsers/GoogleDocumentParser.h"
#include "parsers/GoogleSheetParser.h"
#include "parsers/GoogleSlideParser.h"
#include "parsers/HtmlText.h"
#include "parsers/ImageParser.h"
#include "parsers/OfficeDocumentParser.h"
#include "parsers/OfficeSheetParser.h"
#include "parsers/OfficeSlideParser.h"
#include "parsers/ParserWorker.h"
#include "parsers/TextCap.h"
#include "parsers/Utf8Text.h"

namespace quillfern {
namespace {

using Result = std::expected<std::string, ParseError>;

// Bytes that are not UTF-8 count as a file without text, not as an error. The cap is measured
// before the copy, so only the kept prefix is allocated.
Result plainText(std::string_view bytes) {
  if (!utf8::isValid(bytes)) return std::string();
  return std::string(bytes.substr(0, cappedLength(bytes)));
}

Result htmlText(std::string_view bytes) {
  if (!utf8::isValid(bytes)) return std::string();
  auto text = HtmlText::documentText(bytes);
  return text ? capText(std::move(*text)) : std::string();
}

// A row matches when one of its extensions equals the requested one. The plain function pointer
// means a row's function can carry no state, so the bytes are all it has to work on.
struct FileRoute {
  std::array<std::string_view, 4> extensions;  // unused slots are empty
  Result (*parse)(std::string_view bytes);
};

// Tried in order; an extension in none of the rows is read as UTF-8 text.
const FileRoute kFileRoutes[] = {
    {{"docx"}, [](std::string_view b) { return OfficeDocumentParser(b).extractText(); }},
    {{"pptx"}, [](std::string_view b) { return OfficeSlideParser(b).extractText(); }},
    {{"xlsx"}, [](std::string_view b) { return OfficeSheetParser(b).extractText(); }},
    {{"pdf"}, [](std::string_view b) -> Result { return AdobePDFParser(b).extractText(); }},
    {{"gif", "jpg", "png", "jpeg"},
     [](std::string_view b) -> Result { return ImageParser(b).extractText(); }},
    {{"html", "php", "htm"}, htmlText},
};

// Parser needs a static decode and an extractText. A decode error is passed on unchanged, and the
// cap applies to the joined text, not to each piece.
template <class Parser>
Result googleText(std::string_view json) {
  auto decoded = Parser::decode(json);
  if (!decoded) return std::unexpected(decoded.error());
  return capText(decoded->extractText());
}

struct GoogleRoute {
  std::string_view mimeType;
  Result (*parse)(std::string_view json);
};

const GoogleRoute kGoogleRoutes[] = {
    {"application/vnd.google-apps.document", googleText<GoogleDocumentParser>},
    {"application/vnd.google-apps.presentation", googleText<GoogleSlideParser>},
    {"application/vnd.google-apps.spreadsheet", googleText<GoogleSheetParser>},
};

// Exact comparison, so "PDF" is not found in a list that holds "pdf".
bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// The base of the other constructors: it leaves limits_ and settings_ empty, which workerLimits
// reports as in-process parsing. The others delegate here first and then set one of the two.
DataParser::DataParser(InProcess)
    : supportedFiles{"docx", "pptx", "xlsx", "pdf", "txt"},
      supportedImages{"gif", "png", "jpg", "jpeg"},
      supportedGFiles{"application/vnd.google-apps.document",
                      "application/vnd.google-apps.spreadsheet",
                      "application/vnd.google-apps.presentation"} {}

DataParser::DataParser() : DataParser(UserData()) {}

DataParser::DataParser(UserData settings) : DataParser(InProcess{}) {
  settings_ = std::move(settings);
}

DataParser::DataParser(ParserLimits limits) : DataParser(InProcess{}) { limits_ = limits; }

// Settings are converted anew on each call, and they win over fixed limits.
std::optional<ParserLimits> DataParser::workerLimits() const {
  if (settings_) return ParserLimits::fromSettings(*settings_);
  return limits_;
}

DataParser DataParser::inProcess() { return DataParser(InProcess{}); }

// Narrower than what parse can read: "html" has a route there but is in neither list, so it gives
// false here.
bool DataParser::isSupported(std::string_view extension, bool includeImages) const {
  if (contains(supportedFiles, extension)) return true;
  if (contains(supportedImages, extension)) return includeImages;
  return false;
}

Result DataParser::parse(std::string_view bytes, std::string_view extension) const {
  for (const FileRoute& route : kFileRoutes) {
    for (std::string_view ext : route.extensions) {
      // Skipping empty slots matters for a file without an extension: "" would otherwise equal the
      // padding of the first row and be parsed as docx.
      if (ext.empty() || ext != extension) continue;
      // Asked only after a match, so text without a route never needs the worker.
      if (const auto limits = workerLimits()) {
        return ParserWorker::forThisThread().run(ParseRequestKind::file, extension, bytes,
                                                 *limits);
      }
      return route.parse(bytes);
    }
  }
  return plainText(bytes);
}

Result DataParser::parseGoogleFile(std::string_view json, std::string_view mimeType) const {
  for (const GoogleRoute& route : kGoogleRoutes) {
    if (route.mimeType != mimeType) continue;
    if (const auto limits = workerLimits()) {
      return ParserWorker::forThisThread().run(ParseRequestKind::googleFile, mimeType, json,
                                               *limits);
    }
    return route.parse(json);
  }
  return plainText(json);
}

Result DataParser::parseAttachment(std::string_view json, std::string_view extension) const {
  if (!isSupported(extension, false)) return std::string();
  // This comes before the JSON is decoded, so in worker mode even a "txt" attachment is handled
  // there.
  if (const auto limits = workerLimits()) {
    return ParserWorker::forThisThread().run(ParseRequestKind::attachment, extension, json,
                                             *limits);
  }
  auto attachment = GoogleAttachmentParser::decode(json);
  if (!attachment) return std::unexpected(attachment.error());
  const auto bytes = attachment->decodedData();
  if (!bytes) return std::string();
  // No limits were set to get this far, so parse also stays in process.
  return parse(*bytes, extension);
}

}  // namespace quillfern
