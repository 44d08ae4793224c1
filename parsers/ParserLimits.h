// What one file may cost the parser process that reads it. A hostile or merely broken file can
// make poppler, tesseract or libzip run for hours or claim gigabytes, and none of them can be
// cancelled from outside; the process limits are what ends such a file.
#pragma once

#include <cstdint>

namespace quillfern {

class SettingsValues;
class UserData;

struct ParserLimits {
  // Room for the largest image that is decoded (100 megapixels, about 1.3 GB while it is
  // recognized) with the worker's own libraries and recognition data on top; several parser
  // threads at once still fit a desktop's memory.
  static constexpr uint64_t kDefaultAddressSpaceBytes = uint64_t{3} << 30;
  // Recognizing a 100-megapixel image or ten dense pages takes some 20 s; six times that leaves
  // slow machines room while a file that would run for hours is stopped within minutes.
  static constexpr uint32_t kDefaultCpuSeconds = 120;
  static constexpr uint64_t kMinAddressSpaceBytes = uint64_t{512} << 20;

  // Wall time after which a worker that is still busy is killed: processor time does not pass
  // for a process that waits, and a parser thread must never wait forever. Generous, since a
  // busy machine gives each worker only part of a core.
  static constexpr uint32_t wallSecondsFor(uint32_t cpuSeconds) { return cpuSeconds * 4 + 30; }

  uint64_t addressSpaceBytes = kDefaultAddressSpaceBytes;
  uint32_t cpuSeconds = kDefaultCpuSeconds;
  uint32_t wallSeconds = wallSecondsFor(kDefaultCpuSeconds);

  // "parserMemoryLimitMB" and "parserTimeLimitSeconds" (processor time; the wall time follows
  // from it), each the default when absent or not a positive number; the memory limit is never
  // set below kMinAddressSpaceBytes, where the worker could not even load its libraries.
  static ParserLimits fromSettings(const SettingsValues& settings);
  static ParserLimits fromSettings(const UserData& settings);

  friend bool operator==(const ParserLimits&, const ParserLimits&) = default;
};

}  // namespace quillfern
