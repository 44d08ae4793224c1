// The recent-items shelf of the assistant window: results the user opened (recorded on a
// background thread, one row per deep link) and the recently modified, clicked or upcoming
// items it lists, each with the icon of its source table.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/RecentDataEntry.h"
#include "core/SearchResult.h"
#include "runtime/Clock.h"
#include "storage/SqlStore.h"

namespace quillfern {

class RecentItems {
 public:
  static constexpr std::int64_t kClickWindowSeconds = 2592000;  // 30 days

  // `clock` null: the process clock.
  explicit RecentItems(std::shared_ptr<SqlStore> store, std::shared_ptr<Clock> clock = nullptr);

  // Returns at once; the click is written on a background-priority thread of the pool.
  void recordClick(const SearchResult& result);
  // Newest first. Clicks of the last 30 days, or the stored entries of another kind.
  std::vector<SearchResult> fetchRecentItems(RecentDataType type) const;

  static SearchResultDisplayIcon iconForTable(std::int32_t tableId);

 private:
  std::shared_ptr<SqlStore> store_;
  std::shared_ptr<Clock> clock_;
};

}  // namespace quillfern
