/*
 * Checks the machine name on hand-made fields and against what uname reports here.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <array>
#include <cstring>

#include "account/MachineHardwareName.h"

namespace quillfern {
namespace {

TEST(MachineHardwareNameTest, TrimsTheRawField) {
  // The array starts zeroed, so text shorter than the field is followed by NULs.
  const auto field = [](std::string_view bytes) {
    std::array<char, sizeof(utsname::machine)> out{};
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
  };
  EXPECT_EQ(machineHardwareName(field("arm64")), "arm64");
  EXPECT_EQ(machineHardwareName(field("\tx86_64\n")), "x86_64");
  EXPECT_EQ(machineHardwareName(field("")), "");
  // Bytes outside ASCII give no value, whereas the empty field above gives an empty string.
  EXPECT_EQ(machineHardwareName(field("arm\xC3\xA9")), std::nullopt);
}

TEST(MachineHardwareNameTest, NamesThisMachine) {
  utsname name{};
  ASSERT_EQ(uname(&name), 0);
  EXPECT_EQ(machineHardwareName(), std::string(name.machine));
}

}  // namespace
}  // namespace quillfern
