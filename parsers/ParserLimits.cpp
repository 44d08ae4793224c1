/*
 * Turns the two parser settings into one ParserLimits. Both overloads go through limitsFrom, so
 * either settings source gets the same defaults and clamping.
 */
#include "parsers/ParserLimits.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "runtime/SettingsValues.h"
#include "runtime/UserData.h"

namespace quillfern {

namespace {

ParserLimits limitsFrom(std::optional<int64_t> mb, std::optional<int64_t> seconds) {
  ParserLimits limits;
  if (mb && *mb > 0) {
    // Capped before the shift: 2^40 MiB becomes 2^60 bytes, which still fits. A setting of 100
    // gives 104857600 bytes and is raised to the 512 MiB minimum.
    const auto bytes = static_cast<uint64_t>(std::min<int64_t>(*mb, int64_t{1} << 40)) << 20;
    limits.addressSpaceBytes = std::max(bytes, ParserLimits::kMinAddressSpaceBytes);
  }
  if (seconds && *seconds > 0) {
    // The sixteenth leaves room for wallSecondsFor, whose cpuSeconds * 4 + 30 would otherwise
    // wrap.
    limits.cpuSeconds = static_cast<uint32_t>(
        std::min<int64_t>(*seconds, std::numeric_limits<uint32_t>::max() / 16));
    limits.wallSeconds = ParserLimits::wallSecondsFor(limits.cpuSeconds);
  }
  return limits;
}

}  // namespace

ParserLimits ParserLimits::fromSettings(const SettingsValues& settings) {
  return limitsFrom(settings.getInt("parserMemoryLimitMB"),
                    settings.getInt("parserTimeLimitSeconds"));
}

ParserLimits ParserLimits::fromSettings(const UserData& settings) {
  return limitsFrom(settings.getInt("parserMemoryLimitMB"),
                    settings.getInt("parserTimeLimitSeconds"));
}

}  // namespace quillfern
