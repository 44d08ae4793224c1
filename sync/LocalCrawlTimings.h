// Where the time of a local crawl goes, for the crawl benchmark: the provider adds to it when
// one is given. Durations are in nanoseconds; parsing and keyword work are summed over the
// parser threads that do them, the walk, the wait and the writes are the crawler thread's own
// time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quillfern {

struct LocalCrawlTimings {
  std::atomic<std::int64_t> walk{0};          // listing folders and looking their files' rows up
  std::atomic<std::int64_t> parse{0};         // reading and extracting text, all threads together
  std::atomic<std::int64_t> waitForParse{0};  // the crawler waiting for the next file written
  std::atomic<std::int64_t> keywords{0};      // chunking, keyword extraction and sealing
  std::atomic<std::int64_t> writes{0};        // the groups of rows, purges included
  std::atomic<std::int64_t> prepared{0};      // files whose rows are ready for a group
  std::atomic<std::int64_t> files{0};         // files handed to a group
  std::atomic<std::int64_t> groups{0};        // transactions that wrote them

  // Each parsed file's path and parse time, for splitting it by kind.
  void addParsed(std::string path, std::int64_t nanos) {
    parse += nanos;
    std::lock_guard lock(mutex);
    parsed.emplace_back(std::move(path), nanos);
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::int64_t>> parsed;
};

}  // namespace quillfern
