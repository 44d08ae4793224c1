// The one error type of the document parsers. Messages name what went wrong and where in the
// file's structure, never any of the document's own text, so callers may send them to the remote
// log as they are.
#pragma once

#include <string>

namespace quillfern {

enum class ParseErrorCode {
  notAnArchive,        // the bytes are not a ZIP package
  entryUnreadable,     // an entry could not be extracted (checksum, encryption, damage)
  entryTooLarge,       // an entry inflates beyond the per-entry cap
  archiveTooLarge,     // the entries read from one file inflate beyond the per-file cap
  workbookUnreadable,  // a workbook's structure or shared strings cannot be read
  jsonSyntax,          // the bytes are not JSON
  jsonTooDeep,         // nesting beyond what any reply of the services uses
  jsonMissingKey,      // a required key is absent or null
  jsonWrongType,       // a declared key holds a value of another JSON type
  limitExceeded,       // the parser process used up its processor time, memory or wall time
  parserFailed,        // the parser process died, could not be started, or answered nonsense
  workerMissing,       // the parser program is not there: the application's fault, not the file's
  abandoned,           // the application is quitting: the parse was given up, the file is not at fault
};

struct ParseError {
  ParseErrorCode code;
  std::string message;

  // The code's name followed by the message; what callers put in their log lines.
  std::string description() const;
  // The parse could not run at all (no program, or quitting): the file keeps what it had and is
  // read again later, and the crawl of its source stops here.
  bool notTheFilesFault() const {
    return code == ParseErrorCode::workerMissing || code == ParseErrorCode::abandoned;
  }

  friend bool operator==(const ParseError&, const ParseError&) = default;
};

const char* toString(ParseErrorCode code);

}  // namespace quillfern
