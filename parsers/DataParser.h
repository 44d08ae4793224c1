// The one entry point that turns downloaded bytes into plain text for indexing: by file
// extension, by Google MIME type, or from a Gmail attachment resource. Extensions and MIME
// types are compared exactly and case-sensitively, without a leading dot; a caller that wants
// "PDF" to count lower-cases it first. Holds only constant tables, so one instance may serve
// several threads at once; every call blocks on the caller's thread.
//
// The formats that go through a parser library are parsed in the calling thread's parser
// process (ParserWorker) under the instance's limits, so that a file that would hang or crash
// the library fails alone (limitExceeded or parserFailed); plain text is read in place. The
// application's instances take their limits from its settings, read again for every file, so
// a changed limit holds from the next file on. The worker program itself, and tests, parse in
// process.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/ParseError.h"
#include "parsers/ParserLimits.h"
#include "runtime/UserData.h"

namespace quillfern {

class DataParser {
 public:
  // Parses through the calling thread's worker, under the limits of the application's settings
  // ("parserMemoryLimitMB", "parserTimeLimitSeconds"; ParserLimits::fromSettings).
  DataParser();
  // The same, under the limits that `settings` give at the time of each file.
  explicit DataParser(UserData settings);
  explicit DataParser(ParserLimits limits);
  // Parses on the calling thread itself, with no process around the parsers.
  static DataParser inProcess();

  // Extensions the connectors fetch: documents always, images only when asked for.
  const std::vector<std::string> supportedFiles;   // docx, pptx, xlsx, pdf, txt
  const std::vector<std::string> supportedImages;  // gif, png, jpg, jpeg
  // Google-native documents that are exported and parsed from their JSON resources.
  const std::vector<std::string> supportedGFiles;

  bool isSupported(std::string_view extension, bool includeImages) const;

  // The text of a file by its extension. Office files that are damaged give an error; PDFs,
  // images and pages never do; any other extension is read as UTF-8 (the empty text when the
  // bytes are not UTF-8).
  std::expected<std::string, ParseError> parse(std::string_view bytes,
                                               std::string_view extension) const;

  // The text of an exported Google document; an error when its JSON does not decode. Other
  // MIME types are read as UTF-8.
  std::expected<std::string, ParseError> parseGoogleFile(std::string_view json,
                                                         std::string_view mimeType) const;

  // The text of the file carried by a Gmail attachment resource. Unsupported extensions and
  // images give the empty text without the JSON being read.
  std::expected<std::string, ParseError> parseAttachment(std::string_view json,
                                                         std::string_view extension) const;

 private:
  struct InProcess {};
  explicit DataParser(InProcess);

  // The limits of the next file through the worker; none: in process.
  std::optional<ParserLimits> workerLimits() const;

  std::optional<ParserLimits> limits_;  // fixed limits
  std::optional<UserData> settings_;    // limits read from here for each file
};

}  // namespace quillfern
