// What crosses the pipe between the application and a parser process: one request (what to
// parse, how, and the limits of this file), then one reply (the text or the parser's error).
// Both sides are the same build on the same machine, so numbers go in native byte order; each
// frame starts with a magic number so that a side that lost its place notices at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "parsers/ParseError.h"
#include "parsers/ParserLimits.h"

namespace quillfern {

enum class ParseRequestKind : uint8_t {
  file = 1,        // DataParser::parse: bytes and extension
  googleFile = 2,  // DataParser::parseGoogleFile: JSON and MIME type
  attachment = 3,  // DataParser::parseAttachment: JSON and extension
};

struct ParseRequest {
  ParseRequestKind kind = ParseRequestKind::file;
  std::string label;  // the extension or MIME type
  std::string bytes;
  ParserLimits limits;
};

using ParseResult = std::expected<std::string, ParseError>;

namespace parser_pipe {

using Deadline = std::chrono::steady_clock::time_point;

// Writes all of `bytes`; false when the other side is gone. Never raises SIGPIPE.
bool writeAll(int fd, std::string_view bytes);

enum class WriteFailure {
  closed,    // the other side is gone
  timedOut,  // the deadline passed with bytes still unsent: the other side stopped reading
};
// Writes all of `bytes`, waiting at most until `deadline`. Never raises SIGPIPE.
std::expected<void, WriteFailure> writeAll(int fd, std::string_view bytes, Deadline deadline);

// Whether anything waits to be read on `fd` (bytes, or the end of the pipe), without waiting.
bool hasPendingInput(int fd);

// The request's frame up to its bytes, which follow it on the pipe.
std::string requestHead(ParseRequestKind kind, std::string_view label, uint64_t byteCount,
                        const ParserLimits& limits);
// Reads one request; none at the end of the pipe or on a damaged frame.
std::optional<ParseRequest> readRequest(int fd);

std::string encodeReply(const ParseResult& result);

enum class ReadFailure {
  closed,    // the pipe ended: the worker died
  timedOut,  // the deadline passed
  damaged,   // a frame that is not a reply
};
// Reads one reply, waiting at most until `deadline`.
std::expected<ParseResult, ReadFailure> readReply(int fd, Deadline deadline);

}  // namespace parser_pipe
}  // namespace quillfern
