// Where the time of a local crawl goes, for the crawl benchmark: the provider adds to it when
// one is given. Durations are in nanoseconds; parsing and keyword work are summed over the
// parser threads that do them, the walk, the wait and the writes are the crawler thread's own
// time. The timeline keeps the moments of the last pass, in nanoseconds since it began, so
// that idle parser threads, the wait before the first parse and the tail after the last one
// show.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillfern {

struct LocalCrawlTimings {
  std::atomic<std::int64_t> walk{0};          // listing folders and looking their files' rows up
  std::atomic<std::int64_t> parse{0};         // reading and extracting text, all threads together
  std::atomic<std::int64_t> waitForParse{0};  // the crawler waiting for the next file written
  std::atomic<std::int64_t> keywords{0};      // chunking, keyword extraction and sealing
  std::atomic<std::int64_t> writes{0};        // the groups of rows, purges included
  std::atomic<std::int64_t> writesCpu{0};     // the processor time of those writes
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

  // ---- The timeline of the last pass (under `mutex`).
  using Clock = std::chrono::steady_clock;
  struct FileMoments {
    std::string path;
    std::uint64_t size = 0;
    int thread = -1;  // the parser thread, numbered in the order they first took a file
    std::int64_t began = -1, parsed = -1, prepared = -1, written = -1;
  };
  struct Span {
    std::int64_t began = 0, ended = 0;
    std::size_t files = 0;
  };
  Clock::time_point passBegan;
  std::int64_t walkBegan = -1, walkEnded = -1, parsesEnded = -1, passEnded = -1;
  std::vector<FileMoments> timeline;  // by the file's place in the pass's list
  std::vector<Span> groupSpans;       // the writes of each group
  std::map<std::thread::id, int> threads;

  std::int64_t now() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - passBegan).count();
  }
  void beginPass() {
    std::lock_guard lock(mutex);
    passBegan = Clock::now();
    walkBegan = walkEnded = parsesEnded = passEnded = -1;
    timeline.clear();
    groupSpans.clear();
    threads.clear();
  }
  // A moment of the pass itself: one of the members above.
  void mark(std::int64_t LocalCrawlTimings::*moment) {
    std::lock_guard lock(mutex);
    this->*moment = now();
  }
  void listFile(std::size_t index, std::string path, std::uint64_t size) {
    std::lock_guard lock(mutex);
    if (timeline.size() <= index) timeline.resize(index + 1);
    timeline[index].path = std::move(path);
    timeline[index].size = size;
  }
  // A moment of one file; a parser thread's moment records the thread too.
  void markFile(std::size_t index, std::int64_t FileMoments::*moment, bool onParserThread) {
    std::lock_guard lock(mutex);
    if (timeline.size() <= index) timeline.resize(index + 1);
    timeline[index].*moment = now();
    if (onParserThread) {
      const auto [at, added] =
          threads.emplace(std::this_thread::get_id(), static_cast<int>(threads.size()));
      timeline[index].thread = at->second;
    }
  }
  void addGroup(std::int64_t began, std::size_t files) {
    std::lock_guard lock(mutex);
    groupSpans.push_back({began, now(), files});
  }
};

}  // namespace quillfern
