#include "storage/WriteGroup.h"

#include <algorithm>

namespace quillfern {

std::vector<bool> runWriteGroup(sqlite3* db, std::span<const std::function<bool()>> writes,
                                const SavepointRunner& inSavepoint) {
  std::vector<bool> kept(writes.size(), false);
  if (writes.empty() || db == nullptr) return kept;
  bool lost = false;
  const bool committed = inSavepoint([&] {
    for (std::size_t i = 0; i < writes.size(); ++i) {
      kept[i] = inSavepoint(writes[i]);
      // Some faults (a full disk, an I/O error) roll the whole transaction back: what the
      // group wrote before is gone, and what came after would not be in a transaction.
      if (sqlite3_get_autocommit(db) != 0) {
        lost = true;
        return false;
      }
    }
    return true;
  });
  if (!committed || lost) std::fill(kept.begin(), kept.end(), false);
  return kept;
}

}  // namespace quillfern
