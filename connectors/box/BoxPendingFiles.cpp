/*
 * Hands out pending file ids one at a time from a queue, which is refilled from the database when
 * it runs dry.
 */
#include "connectors/box/BoxPendingFiles.h"

namespace quillfern::box {

BoxPendingFiles::BoxPendingFiles(SqlStore& store, std::string accountID, std::int32_t pendingStatus)
    : store_(store), accountID_(std::move(accountID)), pendingStatus_(pendingStatus) {}

std::optional<std::string> BoxPendingFiles::next(const std::unordered_set<std::string>& tried) {
  for (;;) {
    while (!batch_.empty()) {
      std::string id = std::move(batch_.front());
      batch_.pop_front();
      // A tried id is dropped for good, as the cursor has already passed its row.
      if (!tried.contains(id)) return id;
    }
    if (exhausted_) return std::nullopt;
    std::int64_t read = 0;
    store_.queryRows(
        "SELECT rowid, id FROM BoxFile WHERE account = ? AND status = ? AND rowid > ? "
        "ORDER BY rowid LIMIT ?",
        {accountID_, static_cast<std::int64_t>(pendingStatus_), after_, kBatch},
        [&](const Statement& row) {
          after_ = row.int64(0);
          batch_.push_back(row.text(1));
          ++read;
          return true;
        });
    // A short batch ends the pass: 255 rows set this, while 256 call for one more query, which may
    // find none.
    exhausted_ = read < kBatch;
  }
}

}  // namespace quillfern::box
