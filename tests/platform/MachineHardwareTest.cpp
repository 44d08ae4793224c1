#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quillfern::platform
