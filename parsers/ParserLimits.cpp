#include "parsers/ParserLimits.h"

#include <algorithm>
#include <limits>

#include "runtime/SettingsValues.h"

namespace quillfern {

ParserLimits ParserLimits::fromSettings(const SettingsValues& settings) {
  ParserLimits limits;
  if (auto mb = settings.getInt("parserMemoryLimitMB"); mb && *mb > 0) {
    const auto bytes = static_cast<uint64_t>(std::min<int64_t>(*mb, int64_t{1} << 40)) << 20;
    limits.addressSpaceBytes = std::max(bytes, kMinAddressSpaceBytes);
  }
  if (auto seconds = settings.getInt("parserTimeLimitSeconds"); seconds && *seconds > 0) {
    limits.cpuSeconds = static_cast<uint32_t>(
        std::min<int64_t>(*seconds, std::numeric_limits<uint32_t>::max() / 16));
    limits.wallSeconds = wallSecondsFor(limits.cpuSeconds);
  }
  return limits;
}

}  // namespace quillfern
