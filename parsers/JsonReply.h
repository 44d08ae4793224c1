// Decoding of the services' JSON replies into parser records, through the shared strict JSON
// coding (runtime/JsonCoding.h): keys match exactly, a missing or null optional field is absent,
// any declared field of another JSON type fails the whole reply, undeclared keys are ignored.
// A reply that nests deeper than kMaxJsonDepth is refused before it is parsed (jsonTooDeep),
// since the record decoders (mail parts within parts) recurse once per level.
#pragma once

#include <expected>
#include <string_view>

#include "runtime/JsonCoding.h"
#include "parsers/ParseError.h"

namespace quillfern {

ParseError toParseError(const JsonError& error);

// The parsed reply; an error for bytes that are not JSON or nest beyond kMaxJsonDepth.
std::expected<Json, ParseError> parseReply(std::string_view bytes);

// The record `T` (which provides `fromJson`) decoded from a whole reply.
template <class T>
std::expected<T, ParseError> decodeReply(std::string_view bytes) {
  auto json = parseReply(bytes);
  if (!json) return std::unexpected(json.error());
  auto record = JsonCodec<T>::read(*json, "");
  if (!record) return std::unexpected(toParseError(record.error()));
  return std::move(*record);
}

}  // namespace quillfern
