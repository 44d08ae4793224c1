// How many threads a decode of a local model uses: half of the cores that other work leaves
// free (of those this process may run on), all of them but one on a quiet machine, and at
// least one.
//
// A fixed count was right only on a quiet machine. llama.cpp's workers wait for each other at
// every step of a graph, so a thread that shares its core with a busy process holds all the
// others up: with the machine's cores taken (a crawl runs its parser processes) four threads
// embedded far slower than one. What counts as busy is the number of runnable tasks
// system-wide, read between decodes, when this process's own workers are gone; a single reading
// sees one moment of a load that comes and goes, so the busiest reading of the last second
// counts. Even so the load moves during a decode of a second or more (compilers, parsers and
// other people's work start and stop), and a decode sized to every free core then runs slower
// than one thread; half of them leaves room for what starts meanwhile, and four threads on a
// quiet machine of eight already embed about three times as fast as one.
//
// That margin is for load that comes and goes. A machine whose every reading has left most of
// its cores free for a few seconds running (kCalmFor) is quiet: its decodes take the free cores
// but one (left for a thread of the application's own that wakes meanwhile), so that the
// processors a quiet machine has embed the crawl's pieces. One busier reading, or a gap in the
// readings, and the decodes are halved again until the machine has been quiet that long anew.
//
// A decode the user waits for (a question's embedding) may also take the cores that only this
// application's lowered background processes hold (the crawl's parser processes, at nice
// 10): the kernel gives its threads those cores first, so they are not busy to it. Counted
// busy, a crawl's parsers held a question's embedding to one thread, three times as slow.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <utility>

namespace quillfern {

class ThreadBudget {
 public:
  struct Load {
    int cores = 1;           // cores this process may run on
    int othersRunning = 0;   // runnable tasks besides the calling thread
    int loweredRunning = 0;  // of them, threads of this application's lowered processes
  };
  using Probe = std::function<Load()>;
  using SteadySeconds = std::function<double()>;

  // The system's load: the process's affinity mask and the kernel's count of runnable tasks.
  static Load systemLoad();

  // By default the system's load and the steady clock; tests pass their own.
  explicit ThreadBudget(Probe probe = systemLoad, SteadySeconds now = {});

  // Threads for the next decode: from 1 to half the cores, or to the cores but one on a quiet
  // machine. Takes one reading. With `userWaits` the lowered processes' threads count as free.
  int threads(bool userWaits = false);

  // How long a reading counts, in seconds.
  static constexpr double kWindow = 1.0;
  // How long every reading must have found at most half the cores busy, with no gap longer than
  // kWindow between two readings, for the machine to count as quiet, in seconds.
  static constexpr double kCalmFor = 3.0;

 private:
  Probe probe_;
  SteadySeconds now_;
  struct Reading {
    double time = 0;
    int others = 0;   // runnable tasks besides the caller
    int lowered = 0;  // of them, this application's lowered processes' threads
  };
  std::deque<Reading> recent_;  // oldest first
  // Since when every reading has been calm, by whether the lowered threads count as free;
  // negative: the last one was not. From the readings kept here, not from recent_, which keeps
  // only kWindow of them.
  double calmSince_[2] = {-1, -1};
  double lastReading_ = -1;  // when the last reading was taken; negative: none yet
};

}  // namespace quillfern
