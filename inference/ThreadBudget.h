// How many threads a decode of a local model uses: the cores this process may run on, less
// those that other work keeps busy at that moment, and at least one.
//
// A fixed count was right only on a quiet machine. llama.cpp's workers wait for each other at
// every step of a graph, so a thread that shares its core with a busy process holds all the
// others up: with the machine's cores taken (a crawl runs its parser processes) four threads
// embedded far slower than one. What counts as busy is the number of runnable tasks
// system-wide, read between decodes, when this process's own workers are gone; a single reading
// sees one moment of a load that comes and goes, so the busiest reading of the last second
// counts.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <utility>

namespace quillfern {

class ThreadBudget {
 public:
  struct Load {
    int cores = 1;          // cores this process may run on
    int othersRunning = 0;  // runnable tasks besides the calling thread
  };
  using Probe = std::function<Load()>;
  using SteadySeconds = std::function<double()>;

  // The system's load: the process's affinity mask and the kernel's count of runnable tasks.
  static Load systemLoad();

  // By default the system's load and the steady clock; tests pass their own.
  explicit ThreadBudget(Probe probe = systemLoad, SteadySeconds now = {});

  // Threads for the next decode, from 1 to the cores. Takes one reading.
  int threads();

  // How long a reading counts, in seconds.
  static constexpr double kWindow = 1.0;

 private:
  Probe probe_;
  SteadySeconds now_;
  std::deque<std::pair<double, int>> recent_;  // (time, others running), oldest first
};

}  // namespace quillfern
