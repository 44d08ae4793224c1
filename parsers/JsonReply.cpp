#include "parsers/JsonReply.h"

#include <string>

namespace quillfern {
namespace {

// Bracket depth outside string literals; enough to bound the tree before it is built.
bool nestsDeeperThan(std::string_view bytes, int limit) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > limit) return true;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

ParseError toParseError(const JsonError& error) {
  switch (error.kind) {
    case JsonErrorKind::syntax:
      return ParseError{ParseErrorCode::jsonSyntax, error.message()};
    case JsonErrorKind::keyNotFound:
    case JsonErrorKind::valueNotFound:
      return ParseError{ParseErrorCode::jsonMissingKey, error.message()};
    case JsonErrorKind::typeMismatch:
    case JsonErrorKind::dataCorrupted:
    case JsonErrorKind::invalidValue:
      break;
  }
  return ParseError{ParseErrorCode::jsonWrongType, error.message()};
}

std::expected<Json, ParseError> parseReply(std::string_view bytes) {
  if (nestsDeeperThan(bytes, kMaxReplyDepth)) {
    return std::unexpected(ParseError{ParseErrorCode::jsonTooDeep,
                                      "nested deeper than " + std::to_string(kMaxReplyDepth)});
  }
  auto json = parseJsonText(bytes);
  if (!json) return std::unexpected(toParseError(json.error()));
  return std::move(*json);
}

}  // namespace quillfern
