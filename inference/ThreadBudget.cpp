#include "inference/ThreadBudget.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string_view>
#include <thread>

#include "platform/MachineHardware.h"
#include "runtime/BackgroundPriority.h"

namespace quillfern {
namespace {

// The number after "procs_running " in /proc/stat; -1 when it cannot be read. /proc/stat is a
// few KB (a line per core); the read stops at a bound all the same.
int runnableTasks() {
  const int fd = ::open("/proc/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[64 * 1024];
  std::size_t size = 0;
  while (size < sizeof buf) {
    const ssize_t n = ::read(fd, buf + size, sizeof buf - size);
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
  }
  ::close(fd);
  const std::string_view text(buf, size);
  constexpr std::string_view kKey = "\nprocs_running ";
  const auto at = text.find(kKey);
  if (at == std::string_view::npos) return -1;
  int value = -1;
  const char* first = text.data() + at + kKey.size();
  std::from_chars(first, text.data() + text.size(), value);
  return value;
}

double steadyNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ThreadBudget::Load ThreadBudget::systemLoad() {
  Load load;
  load.cores = platform::usableCores();
  const int running = runnableTasks();
  // Without the count nothing is known to be busy; the caller itself is one of the runnable.
  load.othersRunning = running > 0 ? running - 1 : 0;
  load.loweredRunning = std::min(load.othersRunning, loweredThreadsRunning());
  return load;
}

ThreadBudget::ThreadBudget(Probe probe, SteadySeconds now)
    : probe_(std::move(probe)), now_(now ? std::move(now) : SteadySeconds(steadyNow)) {}

int ThreadBudget::threads(bool userWaits) {
  const Load load = probe_();
  const double t = now_();
  while (!recent_.empty() && recent_.front().time < t - kWindow) recent_.pop_front();
  // Bounded however often it is called within the window.
  if (recent_.size() >= 64) recent_.pop_front();
  const int others = std::max(0, load.othersRunning);
  const int lowered = std::clamp(load.loweredRunning, 0, others);
  recent_.push_back({t, others, lowered});
  const int cores = std::max(1, load.cores);
  // Nothing is known of a time without readings: it breaks a calm stretch.
  const bool gap = lastReading_ < 0 || t - lastReading_ > kWindow;
  lastReading_ = t;
  for (const bool freeLowered : {false, true}) {
    double& since = calmSince_[freeLowered ? 1 : 0];
    const bool calm = 2 * (others - (freeLowered ? lowered : 0)) <= cores;
    if (!calm) {
      since = -1;
    } else if (since < 0 || gap) {
      since = t;
    }
  }
  int busiest = 0;
  for (const auto& r : recent_) busiest = std::max(busiest, r.others - (userWaits ? r.lowered : 0));
  const int free = cores - std::min(busiest, cores);
  const int half = std::max(1, free / 2);
  const double since = calmSince_[userWaits ? 1 : 0];
  if (since >= 0 && t - since >= kCalmFor) return std::max(half, free - 1);
  return half;
}

}  // namespace quillfern
