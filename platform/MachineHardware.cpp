#include "platform/MachineHardware.h"

#include <sys/utsname.h>

#include <cctype>

namespace quillfern::platform {

std::optional<std::string> machineHardwareName() {
  utsname name{};
  if (uname(&name) != 0) return std::nullopt;
  std::string machine(name.machine);
  auto isControl = [](char c) { return std::iscntrl(static_cast<unsigned char>(c)) != 0; };
  while (!machine.empty() && (isControl(machine.back()) || machine.back() == ' ')) {
    machine.pop_back();
  }
  std::size_t first = 0;
  while (first < machine.size() && (isControl(machine[first]) || machine[first] == ' ')) ++first;
  machine.erase(0, first);
  for (char c : machine) {
    if (static_cast<unsigned char>(c) > 0x7f) return std::nullopt;  // not ASCII text
  }
  if (machine.empty()) return std::nullopt;
  return machine;
}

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

}  // namespace quillfern::platform
