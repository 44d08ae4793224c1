// Prepared statements of one connection kept for reuse, keyed by their exact SQL text.
// Preparing is much of the cost of a short statement (an FTS5 insert above all), and the
// store runs the same few texts for every document it indexes.
//
// A statement handed out is the caller's until its Statement object goes; it then comes
// back reset with its bindings cleared. A text asked for while its statement is out (a
// nested operation) gets a fresh statement that is finalized after use, so two users never
// share one. A statement that failed is finalized instead of kept, so a schema change or a
// broken statement is prepared anew next time. Not thread-safe: the owner calls it under
// the lock of its connection, and every statement goes back before the cache is destroyed.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/Statement.h"

namespace quillfern {

class StatementCache {
 public:
  // At most `capacity` statements are kept; the least recently used one that is not out
  // makes room. Texts built per call (lists of row ids) come and go without growing it.
  explicit StatementCache(std::size_t capacity = 64) : capacity_(capacity) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache();

  // Absent when the connection is absent or SQLite refuses the text.
  std::optional<Statement> prepare(sqlite3* db, std::string_view sql);
  // Finalizes every kept statement; one that is out is finalized when it comes back.
  void clear();
  std::size_t size() const { return entries_.size(); }

 private:
  friend class Statement;
  void giveBack(sqlite3_stmt* stmt, bool failed);

  struct Entry {
    std::string sql;
    sqlite3_stmt* stmt = nullptr;
    bool out = false;
    uint64_t lastUse = 0;
  };
  std::size_t capacity_;
  uint64_t clock_ = 0;  // counts prepares, for least-recent use
  std::vector<Entry> entries_;
};

}  // namespace quillfern
