// A byte buffer: tokens, keys, compressed and sealed text, bookmarks.
#pragma once

#include "platform/Bytes.h"

namespace quillfern {
using Bytes = platform::Bytes;
}  // namespace quillfern
