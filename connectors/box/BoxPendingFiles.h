// The pending files of one Box account, in row order, as the fetch loop asks for them. The
// rows are read in batches from a cursor on the rowid (one keyset query per batch), so a pass
// over n pending files reads each row once: asking again from the first row at every step
// would read the rows already handled over and over, n²/2 of them in all.
//
// A file that failed in this pass stays pending behind the cursor and is not offered again; a
// row written during the pass gets a new rowid, but only a pending one is ever offered.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "storage/SqlStore.h"

namespace quillfern::box {

class BoxPendingFiles {
 public:
  static constexpr std::int64_t kBatch = 256;

  BoxPendingFiles(SqlStore& store, std::string accountID, std::int32_t pendingStatus);

  // The next pending file after the ones already offered that is not in `tried`.
  std::optional<std::string> next(const std::unordered_set<std::string>& tried);

 private:
  SqlStore& store_;
  std::string accountID_;
  std::int32_t pendingStatus_;
  std::int64_t after_ = 0;  // rowid of the last row read
  bool exhausted_ = false;  // the last batch was the final one
  std::deque<std::string> batch_;
};

}  // namespace quillfern::box
