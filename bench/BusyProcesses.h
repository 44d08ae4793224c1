// Processes that keep cores busy for the life of the object, as a crawl's parser processes do
// beside the rest of the application. They spin and nothing else, and end soon after this
// process even when it is killed.
//
// Each is a fresh program (a shell loop) started with posix_spawn, as the parser processes
// are. A fork would share every page of the benchmark's memory copy-on-write: each first
// write of the measured thread to a page after it takes a fault and a flush of every core's
// page tables, which costs far more while the cores are busy, and the question then seems to
// slow down many times over for a reason the application does not have.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace quillfern::bench {

class BusyProcesses {
 public:
  explicit BusyProcesses(int count) {
    // Looks for its parent between bursts of a few tens of milliseconds, so that an
    // orphan stops on its own.
    char sh[] = "sh";
    char flag[] = "-c";
    char loop[] =
        "while kill -0 $PPID 2>/dev/null; do i=0; while [ $i -lt 20000 ]; do i=$((i+1)); "
        "done; done";
    char* argv[] = {sh, flag, loop, nullptr};
    for (int i = 0; i < count; ++i) {
      pid_t pid = 0;
      if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) == 0) pids_.push_back(pid);
    }
  }
  ~BusyProcesses() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  BusyProcesses(const BusyProcesses&) = delete;
  BusyProcesses& operator=(const BusyProcesses&) = delete;

 private:
  std::vector<pid_t> pids_;
};

}  // namespace quillfern::bench
