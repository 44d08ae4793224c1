#include "platform/MachineHardware.h"

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <thread>

namespace quillfern::platform {

bool canRunLocalModels() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#elif defined(__aarch64__)
  return true;
#else
  return false;
#endif
}

int usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void keepFreedMemoryForReuse() {
  // Up to 32 MB free at the top of the heap stays; blocks under 8 MB come from the heap, so
  // a large list freed is there for the next. Fixed values end glibc's own adjustment, which
  // starts from 128 KB.
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  mallopt(M_MMAP_THRESHOLD, 8 << 20);
}

}  // namespace quillfern::platform
