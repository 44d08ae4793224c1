#include "parsers/ParserWorker.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <system_error>

#include "parsers/ParserWorkerLoop.h"
#include "runtime/BackgroundPriority.h"

extern char** environ;

namespace quillfern {
namespace {

std::string signalName(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return std::string("signal ") + std::to_string(sig) +
         (abbrev ? std::string(" (SIG") + abbrev + ")" : "");
}

std::string mib(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// Every worker of the process, for `abandonAll`.
struct WorkerRegistry {
  std::mutex mutex;
  std::set<ParserWorker*> workers;
  std::atomic<bool> abandoned{false};
};

WorkerRegistry& workerRegistry() {
  // Never destroyed: thread-local workers unregister at thread exit, after static destructors
  // may have run.
  static auto* registry = new WorkerRegistry;
  return *registry;
}

ParseResult abandonedParse() {
  return std::unexpected(
      ParseError{ParseErrorCode::abandoned, "the parse was given up: the application is quitting"});
}

}  // namespace

void ParserWorker::abandonAll() {
  auto& registry = workerRegistry();
  registry.abandoned.store(true);
  std::lock_guard lock(registry.mutex);
  for (ParserWorker* worker : registry.workers) {
    std::lock_guard reaping(worker->reapMutex_);
    if (const pid_t pid = worker->pid_.load(); pid != 0) ::kill(pid, SIGKILL);
  }
}

bool ParserWorker::abandoned() { return workerRegistry().abandoned.load(); }

std::filesystem::path ParserWorker::installedProgram() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::path(kProgramName);
  return self.parent_path() / kProgramName;
}

ParserWorker& ParserWorker::forThisThread() {
  thread_local ParserWorker worker(installedProgram());
  return worker;
}

ParserWorker::ParserWorker(std::filesystem::path program) : program_(std::move(program)) {
  auto& registry = workerRegistry();
  std::lock_guard lock(registry.mutex);
  registry.workers.insert(this);
}

ParserWorker::~ParserWorker() {
  {
    auto& registry = workerRegistry();
    std::lock_guard lock(registry.mutex);
    registry.workers.erase(this);
  }
  if (pid_.load() != 0) stop();
}

bool ParserWorker::start(std::string& why) {
  int fds[2];
  // A socket pair rather than pipe(2): one descriptor carries both directions, and a write to a
  // dead worker fails with EPIPE (MSG_NOSIGNAL) instead of raising SIGPIPE in the application.
  // Close-on-exec, so that no other worker inherits this one's end and keeps it alive.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    why = std::string("socketpair: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  const std::string path = program_.string();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    why = "cannot start " + path + ": " + std::strerror(rc);
    return false;
  }
  // A worker of a crawl's thread yields to what the user waits for; it holds no lock of ours,
  // so it can be lowered all the way.
  if (threadIsBackground()) lowerProcessToBackground(pid);
  fd_ = fds[0];
  {
    std::lock_guard reaping(reapMutex_);
    pid_.store(pid);
  }
  // Quitting began while it started, after `abandonAll` looked at this worker: its parse
  // fails at once on the dead pipe.
  if (abandoned()) ::kill(pid, SIGKILL);
  return true;
}

int ParserWorker::reap(int options) {
  std::lock_guard reaping(reapMutex_);
  const pid_t pid = pid_.load();
  int status = 0;
  pid_t got;
  while ((got = waitpid(pid, &status, options)) < 0 && errno == EINTR) {
  }
  if (got == 0) return -1;  // still running (WNOHANG)
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  pid_.store(0);
  return status;
}

int ParserWorker::stop() {
  // Always killed, so that the reaping below cannot wait for ever on a worker that closed its
  // end but lives on. A worker that already died or is exiting keeps the status it ended with:
  // a process's end is settled before its descriptors close, and a later signal changes nothing.
  {
    std::lock_guard reaping(reapMutex_);
    ::kill(pid_.load(), SIGKILL);
  }
  return reap(0);
}

ParseResult ParserWorker::failure(int status, Failure how, const ParserLimits& limits) const {
  auto fail = [](ParseErrorCode code, std::string message) {
    return ParseResult(std::unexpected(ParseError{code, std::move(message)}));
  };
  if (how == Failure::timedOut) {
    return fail(ParseErrorCode::limitExceeded,
                "the parser ran past its " + std::to_string(limits.wallSeconds) + " s");
  }
  if (how == Failure::damaged) {
    return fail(ParseErrorCode::parserFailed, "the parser sent something that is not a reply");
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) {
    return fail(
        ParseErrorCode::limitExceeded,
        "the parser used up its " + std::to_string(limits.cpuSeconds) + " s of processor time");
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kParserOutOfMemoryExit) {
    return fail(ParseErrorCode::limitExceeded,
                "the parser ran out of its " + mib(limits.addressSpaceBytes) + " of memory");
  }
  const std::string death = WIFSIGNALED(status)
                              ? "died of " + signalName(WTERMSIG(status))
                              : "exited with status " + std::to_string(WEXITSTATUS(status));
  // Libraries that cannot allocate abort, so a death may still be the memory limit: both
  // limits are named.
  return fail(ParseErrorCode::parserFailed, "the parser " + death + " (limits " +
                                                mib(limits.addressSpaceBytes) + ", " +
                                                std::to_string(limits.cpuSeconds) + " s)");
}

ParseResult ParserWorker::run(ParseRequestKind kind, std::string_view label, std::string_view bytes,
                              const ParserLimits& limits) {
  // Between two files a worker has nothing to say: one that died while idle, or that sent
  // anything after its last reply, is replaced here, so it costs no file. Left running, its
  // bytes would be read as the start of the next file's reply and fail that innocent file.
  if (abandoned()) {
    if (pid_.load() != 0) stop();  // killed already: reaped here
    return abandonedParse();
  }
  if (pid_.load() != 0) {
    if (reap(WNOHANG) < 0 && parser_pipe::hasPendingInput(fd_)) stop();
  }
  if (pid_.load() == 0) {
    std::string why;
    if (!start(why)) {
      // No program to start is no fault of the file: the caller keeps the file for later.
      const bool missing = ::access(program_.c_str(), X_OK) != 0;
      return std::unexpected(
          ParseError{missing ? ParseErrorCode::workerMissing : ParseErrorCode::parserFailed, why});
    }
  }
  // One wall-time budget for sending the file and waiting for its text: a worker that stops
  // reading must not hold the thread any more than one that stops answering.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.wallSeconds);
  auto sent = parser_pipe::writeAll(
      fd_, parser_pipe::requestHead(kind, label, bytes.size(), limits), deadline);
  if (sent) sent = parser_pipe::writeAll(fd_, bytes, deadline);
  if (!sent) {
    const bool timedOut = sent.error() == parser_pipe::WriteFailure::timedOut;
    const int status = stop();
    if (abandoned()) return abandonedParse();
    return failure(status, timedOut ? Failure::timedOut : Failure::ended, limits);
  }
  auto reply = parser_pipe::readReply(fd_, deadline);
  if (reply) return std::move(*reply);
  if (abandoned()) {
    stop();
    return abandonedParse();
  }
  // A damaged reply or a time-out leaves the worker in an unknown state; it is replaced.
  Failure how = Failure::ended;
  if (reply.error() == parser_pipe::ReadFailure::timedOut) how = Failure::timedOut;
  if (reply.error() == parser_pipe::ReadFailure::damaged) how = Failure::damaged;
  return failure(stop(), how, limits);
}

}  // namespace quillfern
