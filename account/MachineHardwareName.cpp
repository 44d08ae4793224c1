#include "account/MachineHardwareName.h"

#include <sys/utsname.h>

namespace quillfern {

std::optional<std::string> machineHardwareName(std::span<const char> field) {
  for (char c : field) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  // Control characters, the zero bytes that pad the field among them, go from both ends.
  const auto isControl = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
  std::size_t begin = 0, end = field.size();
  while (begin < end && isControl(field[begin])) ++begin;
  while (end > begin && isControl(field[end - 1])) --end;
  return std::string(field.data() + begin, end - begin);
}

std::optional<std::string> machineHardwareName() {
  utsname name{};
  if (::uname(&name) != 0) return std::nullopt;
  return machineHardwareName(std::span<const char>(name.machine, sizeof(name.machine)));
}

}  // namespace quillfern
