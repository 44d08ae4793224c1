// The application's handle on one parser process: a worker program that runs the parsers on
// files sent to it across a pipe, under limits on its address space and processor time, so that
// a file that hangs, blows up or crashes a parser library fails alone. One worker serves one
// thread and is reused from file to file; a dead one is replaced at the next file. Not for use
// by several threads at once: each parser thread has its own (`forThisThread`).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "parsers/ParserWorkerProtocol.h"

namespace quillfern {

class ParserWorker {
 public:
  // The worker program's name; it is installed beside the application's binaries.
  static constexpr std::string_view kProgramName = "quillfern-parser-worker";

  // The worker program beside the running executable.
  static std::filesystem::path installedProgram();

  // The calling thread's worker, running the installed program; made on first use.
  static ParserWorker& forThisThread();

  explicit ParserWorker(std::filesystem::path program);
  ~ParserWorker();
  ParserWorker(const ParserWorker&) = delete;
  ParserWorker& operator=(const ParserWorker&) = delete;

  // The reply of the worker, started first when none is running. When the worker dies, overruns
  // a limit (the wall time covers sending the file as well as waiting for its text) or sends
  // what is not a reply, the error names the limit (limitExceeded) or what went wrong
  // (parserFailed), and the next call starts a new worker. A worker that sent anything after
  // its last reply is replaced before the next file is sent.
  ParseResult run(ParseRequestKind kind, std::string_view label, std::string_view bytes,
                  const ParserLimits& limits);

  // The running worker's process id; 0 when none runs. Readable from any thread.
  pid_t pid() const { return pid_.load(); }

  // For quitting, from any thread: every worker of the process is killed at once and every
  // parse, running or still to come, fails as `abandoned`, so no thread waits out a long parse
  // and no file is blamed for it. For the rest of the process's life.
  static void abandonAll();
  static bool abandoned();

 private:
  enum class Failure {
    ended,     // the pipe ended: the status says how the worker died
    timedOut,  // the wall time passed while sending or waiting
    damaged,   // the worker sent bytes that are not a reply
  };

  bool start(std::string& why);
  // Kills and reaps the worker and reports how it ended.
  int stop();
  ParseResult failure(int status, Failure how, const ParserLimits& limits) const;

  // Reaps the worker and clears `pid_` together, under `reapMutex_`, so that `abandonAll` never
  // signals a process id that was reaped and may be reused.
  int reap(int options);

  std::filesystem::path program_;
  std::mutex reapMutex_;  // held while `pid_` names a process that may have been reaped
  std::atomic<pid_t> pid_{0};
  int fd_ = -1;  // our end of the socket pair
  ParserLimits startedWith_{};
};

}  // namespace quillfern
