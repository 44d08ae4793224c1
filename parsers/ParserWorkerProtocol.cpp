/*
 * Frames one request and one reply and moves them over a socket between the application and a
 * parser worker. The application sends requestHead's result and then the file's bytes through the
 * writeAll that takes a deadline; the worker takes both in readRequest, answers with encodeReply
 * through the blocking writeAll, and readReply decodes that answer. Fields carry no tags, so an
 * encoder and its decoder must agree on order and width. Lengths are checked against a cap before
 * a buffer is sized by them.
 */
#include "parsers/ParserWorkerProtocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "parsers/TextCap.h"

namespace quillfern::parser_pipe {
namespace {

constexpr uint32_t kRequestMagic = 0x51465251;  // "QRFQ"
constexpr uint32_t kReplyMagic = 0x51465250;
constexpr uint32_t kMaxLabelBytes = 4096;
// encodeReply cuts to this length and readReply refuses more, so both sides need the same value.
constexpr uint32_t kMaxMessageBytes = 64 * 1024;
// A request carries a whole downloaded file; the worker's own memory limit bounds it further.
constexpr uint64_t kMaxRequestBytes = uint64_t{1} << 40;

// Copies the value's raw bytes, so T must be a plain fixed-width type, the same one that the
// decoder passes to Reader::get.
template <class T>
void put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Blocking reads until `size` bytes have come, the pipe ends, or the deadline passes.
class Reader {
 public:
  Reader(int fd, std::optional<Deadline> deadline) : fd_(fd), deadline_(deadline) {}

  bool read(char* into, size_t size) {
    while (size > 0) {
      // The deadline is absolute and checked before each read, so a sender that trickles single
      // bytes cannot extend it.
      if (deadline_ && !waitReadable()) return false;
      const ssize_t n = ::read(fd_, into, size);
      if (n < 0 && errno == EINTR) continue;
      // Zero is the end of the stream; a real read error is reported the same way.
      if (n <= 0) {
        failure = ReadFailure::closed;
        return false;
      }
      into += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  template <class T>
  bool get(T& value) {
    return read(reinterpret_cast<char*>(&value), sizeof value);
  }
  // Allocates the full size before reading, so callers must check it against a cap first.
  bool text(std::string& into, uint64_t size) {
    into.resize(size);
    return read(into.data(), size);
  }

  // Meaningful only after a read returned false.
  ReadFailure failure = ReadFailure::damaged;  // why the last read failed

 private:
  bool waitReadable() {
    for (;;) {
      // Rounds down to whole milliseconds, so less than one left counts as timed out and poll is
      // never given a negative timeout, which would wait without end.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        failure = ReadFailure::timedOut;
        return false;
      }
      pollfd p{fd_, POLLIN, 0};
      // Waits in slices of at most 60 s, which keeps the value within poll's int; the loop then
      // looks at the deadline again. The default 510 s of wall time takes up to nine slices.
      const int rc = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 60'000)));
      // A hang-up also lands here; the read that follows then sees the end of the stream.
      if (rc > 0) return true;
      if (rc < 0 && errno != EINTR) {
        failure = ReadFailure::closed;
        return false;
      }
    }
  }

  int fd_;
  std::optional<Deadline> deadline_;
};

}  // namespace

// Has no deadline: it blocks for as long as the other side is alive but does not read.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A socket, so that MSG_NOSIGNAL turns a dead reader into EPIPE instead of a signal that
    // would end the whole application.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::expected<void, WriteFailure> writeAll(int fd, std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(WriteFailure::timedOut);
    pollfd p{fd, POLLOUT, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 60'000)));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return std::unexpected(WriteFailure::closed);
    if (rc == 0) continue;
    // Never blocking: poll may report room for fewer bytes than are sent, and a blocked send
    // would outlast the deadline.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // The room poll reported may be gone by now; going round waits for it again under the same
    // deadline.
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return std::unexpected(WriteFailure::closed);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

bool hasPendingInput(int fd) {
  pollfd p{fd, POLLIN, 0};
  int rc = 0;
  do {
    rc = ::poll(&p, 1, 0);
  } while (rc < 0 && errno == EINTR);
  // A hang-up counts as input, so a worker that closed its end while idle is noticed too.
  return rc > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// The head for the label "pdf" takes 36 bytes: 4 magic, 1 kind, 4 and 4 for the times, 8 address
// space, 4 label size, 3 label, 8 byte count.
std::string requestHead(ParseRequestKind kind, std::string_view label, uint64_t byteCount,
                        const ParserLimits& limits) {
  std::string out;
  put(out, kRequestMagic);
  put(out, static_cast<uint8_t>(kind));
  put(out, limits.cpuSeconds);
  put(out, limits.wallSeconds);
  put(out, limits.addressSpaceBytes);
  put(out, static_cast<uint32_t>(label.size()));
  out.append(label);
  put(out, byteCount);
  return out;
}

std::optional<ParseRequest> readRequest(int fd) {
  Reader in(fd, std::nullopt);
  uint32_t magic = 0, labelSize = 0;
  uint8_t kind = 0;
  uint64_t size = 0;
  ParseRequest request;
  // The order of the tests matters: each field is read only if those before it were sound, and
  // both sizes are tested before text allocates for them.
  if (!in.get(magic) || magic != kRequestMagic || !in.get(kind) ||
      !in.get(request.limits.cpuSeconds) || !in.get(request.limits.wallSeconds) ||
      !in.get(request.limits.addressSpaceBytes) || !in.get(labelSize) ||
      labelSize > kMaxLabelBytes || !in.text(request.label, labelSize) || !in.get(size) ||
      size > kMaxRequestBytes || !in.text(request.bytes, size)) {
    return std::nullopt;
  }
  // The bounds follow ParseRequestKind's values, so a new kind must widen them.
  if (kind < 1 || kind > 3) return std::nullopt;
  request.kind = static_cast<ParseRequestKind>(kind);
  return request;
}

std::string encodeReply(const ParseResult& result) {
  std::string out;
  put(out, kReplyMagic);
  put(out, static_cast<uint8_t>(result ? 0 : 1));
  if (result) {
    put(out, static_cast<uint64_t>(result->size()));
    out.append(*result);
  } else {
    // Only a view into the result's message, cut by bytes; it is copied into the frame below.
    const std::string_view message =
        std::string_view(result.error().message).substr(0, kMaxMessageBytes);
    put(out, static_cast<uint32_t>(result.error().code));
    put(out, static_cast<uint32_t>(message.size()));
    out.append(message);
  }
  return out;
}

std::expected<ParseResult, ReadFailure> readReply(int fd, Deadline deadline) {
  Reader in(fd, deadline);
  uint32_t magic = 0;
  uint8_t status = 0;
  // A stream that ends early is reported as closed, not damaged, so the caller can judge by the
  // worker's exit status.
  if (!in.get(magic) || !in.get(status)) return std::unexpected(in.failure);
  if (magic != kReplyMagic || status > 1) return std::unexpected(ReadFailure::damaged);
  if (status == 0) {
    uint64_t size = 0;
    if (!in.get(size)) return std::unexpected(in.failure);
    // No parser gives more than the cap; a longer reply is not one of theirs.
    if (size > kMaxTextBytes) return std::unexpected(ReadFailure::damaged);
    std::string text;
    if (!in.text(text, size)) return std::unexpected(in.failure);
    return ParseResult(std::move(text));
  }
  uint32_t code = 0, size = 0;
  if (!in.get(code) || !in.get(size)) return std::unexpected(in.failure);
  // An error code numbered above parserFailed is refused here, so one that a worker may send must
  // not come after it.
  if (code > static_cast<uint32_t>(ParseErrorCode::parserFailed) || size > kMaxMessageBytes) {
    return std::unexpected(ReadFailure::damaged);
  }
  ParseError error{static_cast<ParseErrorCode>(code), {}};
  if (!in.text(error.message, size)) return std::unexpected(in.failure);
  // A parser's error is still a reply that was read well: it goes in the inner expected, while the
  // outer one fails only when the pipe or the frame does.
  return ParseResult(std::unexpected(std::move(error)));
}

}  // namespace quillfern::parser_pipe
