// The largest file the connectors download: the setting "maxFileSize" in megabytes (absent, 0
// or below means 50), read afresh on every call.
#pragma once

#include <cstdint>

namespace quillfern {

class UserData;

inline constexpr std::int64_t kDefaultMaxFileSizeMegabytes = 50;

// The limit in bytes, in 64 bits: 4096 MB and more do not wrap to a small limit.
std::uint64_t maxFileSizeBytes(const UserData& settings);

}  // namespace quillfern
