/*
 * Hands out pending row ids one at a time from a queue that a query refills whenever it runs
 * empty. Once the end is found the reader stays exhausted, so a new pass needs a new object.
 */
#include "connectors/google/GooglePendingRows.h"

namespace quillfern::google {

GooglePendingRows::GooglePendingRows(std::shared_ptr<SqlStore> store, std::string table,
                                     std::string account, std::int32_t pendingStatus)
    : store_(std::move(store)),
      sql_("SELECT rowid, id FROM " + table +
           " WHERE rowid > ? AND account = ? AND status = ? ORDER BY rowid LIMIT ?"),
      account_(std::move(account)),
      status_(pendingStatus) {}

// With 600 pending rows the reads give 256, 256 and 88, and the short one marks the end; with
// exactly 512 it takes a third, empty read.
bool GooglePendingRows::readBatch() {
  std::int64_t rows = 0;
  store_->queryRows(sql_, {after_, account_, status_, kBatch}, [&](const Statement& r) {
    after_ = r.int64(0);
    batch_.push_back(r.text(1));
    ++rows;
    return true;
  });
  // A short batch was the last one of the table.
  if (rows < kBatch) exhausted_ = true;
  return rows > 0;
}

std::optional<std::string> GooglePendingRows::next(const std::unordered_set<std::string>& tried) {
  for (;;) {
    while (!batch_.empty()) {
      std::string id = std::move(batch_.front());
      batch_.pop_front();
      if (!tried.contains(id)) return id;
    }
    // A batch whose ids were all tried just empties the queue, so the loop reads on instead of
    // reporting the end.
    if (exhausted_ || !readBatch()) return std::nullopt;
  }
}

}  // namespace quillfern::google
