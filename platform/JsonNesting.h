// How deep arrays and objects nest in a JSON text, counted on the text itself. Walking a parsed
// value (writing, copying, comparing it) recurses once per level, so every reader of JSON from
// outside checks the depth here first, before anything recursive sees the value.
#pragma once

#include <string_view>

namespace quillfern::platform {

// Whether arrays and objects nest deeper than `limit` anywhere in `text`; brackets inside
// strings do not count. Exact for JSON text; one pass without recursion that builds nothing.
bool jsonNestsDeeperThan(std::string_view text, int limit);

}  // namespace quillfern::platform
