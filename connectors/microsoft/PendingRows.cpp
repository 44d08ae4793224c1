/*
 * Walks an account's rows of one status in ascending id order. `next` drains the batch in memory
 * and calls `readBatch` when it runs dry, and each batch moves the cursor `after_` forward.
 */
#include "connectors/microsoft/PendingRows.h"

namespace quillfern::microsoft {

// A batch of 0 becomes 1, since LIMIT 0 would bring no row and end the pass with rows still
// pending.
PendingRows::PendingRows(SqlStore& store, std::string table, std::string account,
                         std::int64_t status, std::size_t batch)
    : store_(store),
      query_("SELECT id FROM " + table +
             " WHERE account = ? AND status = ? AND id > ? ORDER BY id LIMIT ?"),
      account_(std::move(account)),
      status_(status),
      batchSize_(batch == 0 ? 1 : batch) {}

bool PendingRows::readBatch() {
  if (exhausted_) return false;
  auto ids = store_.queryStrings(
      query_, {account_, status_, after_, static_cast<std::int64_t>(batchSize_)});
  // A short batch was the last: no query is needed to learn that nothing follows.
  if (ids.size() < batchSize_) exhausted_ = true;
  // Reached after an exact multiple: 512 rows in batches of 256 take a third, empty query.
  if (ids.empty()) return false;
  // Copied before the ids are moved out below.
  after_ = ids.back();
  batch_.assign(std::make_move_iterator(ids.begin()), std::make_move_iterator(ids.end()));
  return true;
}

std::optional<std::string> PendingRows::next(const std::unordered_set<std::string>& tried) {
  for (;;) {
    while (!batch_.empty()) {
      std::string id = std::move(batch_.front());
      batch_.pop_front();
      if (!tried.contains(id)) return id;
    }
    if (!readBatch()) return std::nullopt;
  }
}

}  // namespace quillfern::microsoft
