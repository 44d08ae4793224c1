// A byte buffer: tokens, keys, compressed and sealed text, bookmarks.
#pragma once

#include <cstdint>
#include <vector>

namespace quillfern::platform {
using Bytes = std::vector<std::uint8_t>;
}  // namespace quillfern::platform
