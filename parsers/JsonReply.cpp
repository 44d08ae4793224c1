/*
 * Carries failures of the shared JSON layer over into ParseError, keeping the message.
 * parseReply() converts syntax and depth failures this way, and decodeReply() uses the same
 * mapping for record failures.
 */
#include "parsers/JsonReply.h"

namespace quillfern {

ParseError toParseError(const JsonError& error) {
  switch (error.kind) {
    case JsonErrorKind::syntax:
      return ParseError{ParseErrorCode::jsonSyntax, error.message()};
    case JsonErrorKind::tooDeep:
      return ParseError{ParseErrorCode::jsonTooDeep, error.message()};
    case JsonErrorKind::keyNotFound:
    case JsonErrorKind::valueNotFound:
      return ParseError{ParseErrorCode::jsonMissingKey, error.message()};
    // These kinds share the return after the switch, so a corrupted or invalid value is also
    // reported as jsonWrongType.
    case JsonErrorKind::typeMismatch:
    case JsonErrorKind::dataCorrupted:
    case JsonErrorKind::invalidValue:
      break;
  }
  return ParseError{ParseErrorCode::jsonWrongType, error.message()};
}

std::expected<Json, ParseError> parseReply(std::string_view bytes) {
  auto json = parseJsonText(bytes);
  if (!json) return std::unexpected(toParseError(json.error()));
  return std::move(*json);
}

}  // namespace quillfern
