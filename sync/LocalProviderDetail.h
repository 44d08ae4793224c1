// What the local connector's files share (LocalProvider*.cpp): the records of a file on its
// way through a pass, and two small helpers. Private to sync/; the helpers in a namespace of
// their own, so that they meet no other file's when the unity build compiles several files
// as one.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sync/LocalProvider.h"

namespace quillfern {

namespace local_provider {

inline bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Adds the time of its life to a counter, when there is one.
class Span {
 public:
  explicit Span(std::atomic<std::int64_t>* counter)
      : counter_(counter), start_(std::chrono::steady_clock::now()) {}
  ~Span() {
    if (counter_) *counter_ += elapsed();
  }
  std::int64_t elapsed() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                start_)
        .count();
  }

 private:
  std::atomic<std::int64_t>* counter_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace local_provider

struct LocalProvider::PendingFile {
  LocalFileEntry entry;
  bool purgeFirst = false;  // a row of an earlier version exists
  std::uint64_t size = 0;
  dev_t device = 0;
  ino_t inode = 0;
  LocalFileVersion version;  // as listed
};

struct LocalProvider::ParsedFile {
  bool ok = false;
  std::string text;            // cleaned text when ok
  std::string error;           // what went wrong otherwise
  bool workerMissing = false;  // no parser program, or quitting: the file is not at fault
};

// What a file's rows become once written, prepared on its parser thread.
struct LocalProvider::FileRows {
  enum class Kind {
    none,        // nothing is written: the next pass takes the file up again
    unreadable,  // a row at kUnreadable
    noText,      // a row at kNoText
    pending,     // a row at kIndexing: the text could not be indexed or sealed
    indexed,     // keyword and Indexing rows, then the row at kIndexed
  };
  Kind kind = Kind::none;
  IndexableDocument document;
  std::optional<DocumentKeywordRows> keywords;  // absent: the text gave no keyword rows
  std::vector<IndexingEntry> pieces;            // sealed
};

}  // namespace quillfern
