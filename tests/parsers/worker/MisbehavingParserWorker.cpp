// A stand-in for the parser process whose parser misbehaves on request, by the extension it is
// sent: "crash" dies of SIGSEGV, "spin" burns processor time for ever, "allocate" claims memory
// until the allocator refuses, "hang" waits without using the processor. Anything else is
// parsed as the real worker parses it.
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "parsers/ParserWorkerLoop.h"

namespace {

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
  return quillfern::parseInProcess(request);
}

}  // namespace

// Under AddressSanitizer the crash must still end the process by its signal, as it does in
// the installed worker's release build, rather than be turned into an exit status.
extern "C" const char* __asan_default_options() { return "handle_segv=0"; }

int main() { return quillfern::runParserWorker(STDIN_FILENO, STDOUT_FILENO, misbehave); }
