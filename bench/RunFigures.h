// What every bench measures beside its own figures: wall time, the peak resident size and the
// machine's load, so that a figure is read with the conditions it was taken under.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillfern::bench {

using Steady = std::chrono::steady_clock;

inline double secondsSince(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

// The process's largest resident size so far, in MiB.
inline long peakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// The 1, 5 and 15 minute load averages, or "unknown" where the system does not give them.
inline std::string loadAverage() {
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

}  // namespace quillfern::bench
