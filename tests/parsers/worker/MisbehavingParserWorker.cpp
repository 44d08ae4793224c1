// A stand-in for the parser process whose parser misbehaves on request, by the extension it is
// sent: "crash" dies of SIGSEGV, "spin" burns processor time for ever, "allocate" claims memory
// until the allocator refuses, "hang" waits without using the processor, "garbage" sends bytes
// that are no reply, "stray" sends its reply with more bytes after it. A fresh worker whose
// first request is "never-reads" stops reading in the middle of that request and waits. A file
// whose bytes hold "misbehave:slow" (a PDF's text, say) takes 20 seconds before it is parsed, and
// first creates the file that $QUILLFERN_TEST_SLOW_PARSE_MARKER names, so that a test knows the
// parse began.
// Anything else is parsed as the real worker parses it.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "parsers/ParserWorkerLoop.h"

namespace {

using quillfern::parser_pipe::writeAll;

quillfern::ParseResult misbehave(const quillfern::ParseRequest& request) {
  if (request.label == "crash") raise(SIGSEGV);
  if (request.label == "spin") {
    volatile unsigned long turns = 0;
    for (;;) turns = turns + 1;
  }
  if (request.label == "allocate") {
    std::vector<std::unique_ptr<char[]>> blocks;
    for (;;) {
      blocks.emplace_back(new char[64 << 20]);
      std::memset(blocks.back().get(), 1, 64 << 20);
    }
  }
  if (request.label == "hang") pause();
  if (request.bytes.find("misbehave:slow") != std::string::npos) {
    if (const char* marker = std::getenv("QUILLFERN_TEST_SLOW_PARSE_MARKER")) {
      if (FILE* f = std::fopen(marker, "w")) std::fclose(f);
    }
    sleep(20);
  }
  if (request.label == "garbage") writeAll(STDOUT_FILENO, "this is not a reply frame");
  const quillfern::ParseResult result = quillfern::parseInProcess(request);
  if (request.label == "stray") {
    // One write, so that the stray bytes wait on the pipe by the time the reply has been read;
    // the loop then sends the reply a second time.
    writeAll(STDOUT_FILENO, quillfern::parser_pipe::encodeReply(result) + "stray bytes");
  }
  return result;
}

// The label of the first request, looked at without taking anything off the pipe; empty when
// the pipe ends first.
std::string peekFirstLabel(int fd) {
  // The frame up to the label: the head of a request with an empty label and no bytes, less
  // the byte count at its end and the label size before that.
  const size_t labelSizeAt =
      quillfern::parser_pipe::requestHead(quillfern::ParseRequestKind::file, "", 0, {}).size() -
      sizeof(uint64_t) - sizeof(uint32_t);
  std::string head(labelSizeAt + sizeof(uint32_t) + 4096, '\0');
  size_t wanted = labelSizeAt + sizeof(uint32_t);
  for (;;) {
    const ssize_t n = recv(fd, head.data(), head.size(), MSG_PEEK);
    if (n <= 0) return {};
    if (static_cast<size_t>(n) >= wanted) {
      uint32_t labelSize = 0;
      std::memcpy(&labelSize, head.data() + labelSizeAt, sizeof labelSize);
      if (labelSize > 4096) return {};
      wanted = labelSizeAt + sizeof(uint32_t) + labelSize;
      if (static_cast<size_t>(n) >= wanted) return head.substr(wanted - labelSize, labelSize);
    }
    usleep(1000);  // a peek returns at once while bytes wait, so pause between looks
  }
}

}  // namespace

// Under AddressSanitizer the crash must still end the process by its signal, as it does in
// the installed worker's release build, rather than be turned into an exit status.
extern "C" const char* __asan_default_options() { return "handle_segv=0"; }

int main() {
  if (peekFirstLabel(STDIN_FILENO) == "never-reads") {
    for (;;) pause();
  }
  return quillfern::runParserWorker(STDIN_FILENO, STDOUT_FILENO, misbehave);
}
