#include "platform/MachineHardware.h"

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

}  // namespace quillfern::platform
