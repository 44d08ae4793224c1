/*
 * Gives error codes their printable names and builds the log text from them. description() starts
 * with the name from toString() and adds the message only if there is one, so jsonSyntax with
 * "invalid JSON" reads "jsonSyntax: invalid JSON" and with no message just "jsonSyntax".
 */
#include "parsers/ParseError.h"

namespace quillfern {

const char* toString(ParseErrorCode code) {
  switch (code) {
    case ParseErrorCode::notAnArchive:
      return "notAnArchive";
    case ParseErrorCode::entryUnreadable:
      return "entryUnreadable";
    case ParseErrorCode::entryTooLarge:
      return "entryTooLarge";
    case ParseErrorCode::archiveTooLarge:
      return "archiveTooLarge";
    case ParseErrorCode::workbookUnreadable:
      return "workbookUnreadable";
    case ParseErrorCode::jsonSyntax:
      return "jsonSyntax";
    case ParseErrorCode::jsonTooDeep:
      return "jsonTooDeep";
    case ParseErrorCode::jsonMissingKey:
      return "jsonMissingKey";
    case ParseErrorCode::jsonWrongType:
      return "jsonWrongType";
    case ParseErrorCode::limitExceeded:
      return "limitExceeded";
    case ParseErrorCode::parserFailed:
      return "parserFailed";
    case ParseErrorCode::workerMissing:
      return "workerMissing";
    case ParseErrorCode::abandoned:
      return "abandoned";
  }
  // Reached only by a value that matches no case; with no default label, compilers can warn when a
  // new code lacks one.
  return "unknown";
}

std::string ParseError::description() const {
  std::string out = toString(code);
  if (!message.empty()) {
    out += ": ";
    out += message;
  }
  return out;
}

}  // namespace quillfern
