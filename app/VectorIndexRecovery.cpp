/*
 * Flags the tables before returning true, so the caller resets the vector table only after the new
 * fetches have been asked for.
 */
#include "app/VectorIndexRecovery.h"

#include "storage/SqlStore.h"
#include "storage/StoreUtils.h"

namespace quillfern {

bool recoverVectorIndex(const UserData& settings, SqlStore& store, Analytics& analytics) {
  if (settings.getInt(kVectorIndexSafeKey).value_or(0) != 1) return false;
  for (const auto table : StoreUtils::allTables) store.flagRecrawl(table, "");
  analytics.logDebugMessage(LogLevel::fatal, "USearch failure detected. Purge All!!!");
  return true;
}

}  // namespace quillfern
