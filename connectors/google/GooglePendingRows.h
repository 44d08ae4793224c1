// The pending rows of one account in one crawl-state table (GoogleMail or GoogleFile), read in
// rowid order a batch at a time for the fetch loop. Each batch starts after the last rowid the
// reader saw, so a pass over n pending rows reads each row once: re-reading the pending rows
// from the start at every step (skipping those tried) would read n²/2 rows.
//
// A row tried in this pass and still pending stays behind the cursor; a row written again
// (REPLACE gives it a new, higher rowid) may come round once more and is skipped by `tried`.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "storage/SqlStore.h"

namespace quillfern::google {

class GooglePendingRows {
 public:
  static constexpr std::int64_t kBatch = 256;

  GooglePendingRows(std::shared_ptr<SqlStore> store, std::string table, std::string account,
                    std::int32_t pendingStatus);

  // The next pending row not in `tried`, absent when none is left.
  std::optional<std::string> next(const std::unordered_set<std::string>& tried);

 private:
  // Reads the batch after the cursor; false when it found no row.
  bool readBatch();

  std::shared_ptr<SqlStore> store_;
  std::string sql_;
  std::string account_;
  std::int32_t status_;
  std::int64_t after_ = 0;  // the last rowid read
  bool exhausted_ = false;
  std::deque<std::string> batch_;
};

}  // namespace quillfern::google
