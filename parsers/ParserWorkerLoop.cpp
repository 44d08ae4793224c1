#include "parsers/ParserWorkerLoop.h"

#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cmath>
#include <new>

#include "parsers/DataParser.h"

namespace quillfern {
namespace {

// Sanitizer builds reserve terabytes of shadow memory up front, so no address-space limit can
// hold them; there only the processor-time limit applies.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCanLimitAddressSpace = false;
#else
constexpr bool kCanLimitAddressSpace = true;
#endif

double cpuSecondsUsed() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Only the soft limits move: an unprivileged process may raise a soft limit again up to the
// hard one, which stays unlimited, so each file gets its own budget. Past the processor-time
// limit the kernel sends SIGXCPU, whose default action ends the process.
void applyLimits(const ParserLimits& limits) {
  rlimit cpu{};
  getrlimit(RLIMIT_CPU, &cpu);
  cpu.rlim_cur = static_cast<rlim_t>(std::ceil(cpuSecondsUsed())) + limits.cpuSeconds;
  if (cpu.rlim_max != RLIM_INFINITY && cpu.rlim_cur > cpu.rlim_max) cpu.rlim_cur = cpu.rlim_max;
  setrlimit(RLIMIT_CPU, &cpu);
  if (kCanLimitAddressSpace) {
    rlimit as{};
    getrlimit(RLIMIT_AS, &as);
    as.rlim_cur = static_cast<rlim_t>(limits.addressSpaceBytes);
    if (as.rlim_max != RLIM_INFINITY && as.rlim_cur > as.rlim_max) as.rlim_cur = as.rlim_max;
    setrlimit(RLIMIT_AS, &as);
  }
}

void prepareProcess() {
  // The worker must not outlive the thread that started it, nor leave core files of the
  // hostile files that killed it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  rlimit core{0, 0};
  setrlimit(RLIMIT_CORE, &core);
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int runParserWorker(int in, int out, const std::function<ParseResult(const ParseRequest&)>& parse) {
  prepareProcess();
  for (;;) {
    std::optional<ParseRequest> request = parser_pipe::readRequest(in);
    if (!request) return 0;
    applyLimits(request->limits);
    ParseResult result;
    bool outOfMemory = false;
    try {
      result = parse(*request);
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    } catch (...) {
      result = std::unexpected(ParseError{ParseErrorCode::parserFailed, "the parser threw"});
    }
    request.reset();
    if (outOfMemory) {
      // The limit error is made by the application, which knows the limit; leaving says it.
      return kParserOutOfMemoryExit;
    }
    if (!parser_pipe::writeAll(out, parser_pipe::encodeReply(result))) return 0;
    // Give the file's memory back before the next one, so that one large file does not count
    // against the address space of every file after it.
    malloc_trim(0);
  }
}

ParseResult parseInProcess(const ParseRequest& request) {
  const DataParser parser = DataParser::inProcess();
  switch (request.kind) {
    case ParseRequestKind::file:
      return parser.parse(request.bytes, request.label);
    case ParseRequestKind::googleFile:
      return parser.parseGoogleFile(request.bytes, request.label);
    case ParseRequestKind::attachment:
      return parser.parseAttachment(request.bytes, request.label);
  }
  return std::unexpected(ParseError{ParseErrorCode::parserFailed, "unknown request"});
}

}  // namespace quillfern
