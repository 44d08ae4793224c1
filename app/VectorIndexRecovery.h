// The start-up step that recovers from a damaged vector index. The setting
// "quillfern_usearch_safe" at 1 means the vectors cannot be trusted: every crawled item is
// marked for a new fetch, so its pieces are embedded again, and the caller has the inference
// handler drop and re-create the vector table. Nothing resets the setting, so this happens
// at every start while it stays 1; any other value (absent reads 0) does nothing.
//
// Runs on the main thread after the main database is open and before the inference handler
// is made.
#pragma once

#include <string_view>

#include "runtime/Analytics.h"
#include "runtime/UserData.h"

namespace quillfern {

class SqlStore;

inline constexpr std::string_view kVectorIndexSafeKey = "quillfern_usearch_safe";

// True when the vector table must be reset.
bool recoverVectorIndex(const UserData& settings, SqlStore& store, Analytics& analytics);

}  // namespace quillfern
