// The status of an item's crawl-state row, one set of numbers for every source table. The
// numbers are stored in the users' databases and read back by later versions: never renumber
// them, only add.
#pragma once

#include <cstdint>

namespace quillfern {

struct CrawlStatus {
  static constexpr std::int32_t kPending = 1;     // listed; the next pass fetches it
  static constexpr std::int32_t kIndexed = 2;     // its text is stored
  static constexpr std::int32_t kUnreadable = 3;  // no pass takes it again
  static constexpr std::int32_t kIndexing = 7;    // fetched and handed to indexing
  static constexpr std::int32_t kNoText = 8;      // fetched; it gave no text to index
};

}  // namespace quillfern
