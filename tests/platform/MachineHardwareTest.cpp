#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "platform/MachineHardware.h"

namespace quillfern::platform {
namespace {

TEST(MachineHardwareTest, NameIsTheUnameMachineAndTheBuildTargetsCanRunModels) {
  utsname name{};
  ASSERT_EQ(uname(&name), 0);
  EXPECT_EQ(machineHardwareName(), std::string(name.machine));
#if defined(__aarch64__)
  EXPECT_TRUE(canRunLocalModels());
#elif defined(__x86_64__)
  EXPECT_EQ(canRunLocalModels(), __builtin_cpu_supports("avx2") != 0);
#endif
}

}  // namespace
}  // namespace quillfern::platform
