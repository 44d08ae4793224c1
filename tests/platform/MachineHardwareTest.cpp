/*
 * Checks the answers about the machine against the compiler's processor probe and the scheduler's
 * affinity mask.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <thread>

#include "platform/MachineHardware.h"

namespace quillfern::platform {
namespace {

TEST(MachineHardwareTest, TheProcessorsWeBuildForCanRunLocalModels) {
#if defined(__aarch64__)
  EXPECT_TRUE(canRunLocalModels());
#elif defined(__x86_64__)
  EXPECT_EQ(canRunLocalModels(), __builtin_cpu_supports("avx2") != 0);
#else
  EXPECT_FALSE(canRunLocalModels());
#endif
}

TEST(MachineHardwareTest, UsableCoresFollowTheAffinityMask) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(usableCores(), CPU_COUNT(&all));
  // hardware_concurrency() may return 0 when it can't tell, so the bound is raised to at least 1.
  EXPECT_LE(usableCores(), static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  // The mask is a thread's: narrowed on a thread of its own, the rest of the run keeps it.
  int narrowed = 0;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    // Takes the first processor the process may already use, as one outside the allowed set could
    // make the call below fail. If it fails, narrowed stays 0 and the check after the join reports
    // it.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    if (sched_setaffinity(0, sizeof one, &one) == 0) narrowed = usableCores();
  }).join();
  EXPECT_EQ(narrowed, 1);
  EXPECT_EQ(usableCores(), CPU_COUNT(&all));
}

}  // namespace
}  // namespace quillfern::platform
