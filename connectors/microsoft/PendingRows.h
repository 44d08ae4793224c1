// The pending rows of one account in one crawl table, handed to the fetch loop in id order.
// One keyset query reads each batch (`id > last ORDER BY id LIMIT n`), so a pass over n
// pending rows reads each row once: reading every pending row again at every step made a first
// pass over 20,000 items read some hundred million rows.
//
// A row that becomes pending again behind the cursor (a fetch that failed) is not taken again
// in this pass: the fetch loop tries an item at most once per pass anyway.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_set>

#include "storage/SqlStore.h"

namespace quillfern::microsoft {

class PendingRows {
 public:
  static constexpr std::size_t kBatch = 256;

  // `table` is one of the crawl tables (a name of ours, never of the user's).
  PendingRows(SqlStore& store, std::string table, std::string account, std::int64_t status,
              std::size_t batch = kBatch);

  // The next row still at `status` that is not in `tried`; absent when none is left.
  std::optional<std::string> next(const std::unordered_set<std::string>& tried);

 private:
  bool readBatch();

  SqlStore& store_;
  const std::string query_;
  const std::string account_;
  const std::int64_t status_;
  const std::size_t batchSize_;
  std::deque<std::string> batch_;
  std::string after_;  // the largest id read so far; "" before the first batch
  bool exhausted_ = false;
};

}  // namespace quillfern::microsoft
