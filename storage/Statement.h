// One prepared statement: prepared from complete text, bound by position (first
// placeholder 1), stepped, read by position (first column 0) and finalized when the
// object goes, on every path; one lent by a StatementCache goes back to it instead. A
// statement belongs to one operation call and is never shared between threads.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "storage/SqlValue.h"

namespace quillfern {

class StatementCache;

class Statement {
 public:
  enum class Step { Row, Done, Failed };

  // Absent when the connection is absent or SQLite refuses the text (syntax, a missing
  // table or column).
  static std::optional<Statement> prepare(sqlite3* db, std::string_view sql);

  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds `values` to placeholders first, first + 1, ...; false when any binding fails.
  bool bind(std::span<const SqlValue> values, int first = 1);
  bool bind(int index, const SqlValue& value);

  Step step();
  // Makes the statement ready to run again with new bindings.
  void reset();
  // One step of a statement without rows: true when SQLite reports it done.
  bool run() { return step() == Step::Done; }

  bool isNull(int column) const;
  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL: the value as stored.
  int type(int column) const;
  std::string text(int column) const;  // NULL reads as ""
  // The same without a copy, valid until the next step, reset or read of the column as
  // another type.
  std::string_view textView(int column) const;
  int32_t int32(int column) const;     // NULL reads as 0
  int64_t int64(int column) const;
  double real(int column) const;
  // A 64-bit column read into an unsigned identifier or time; negative values read as 0.
  uint64_t uint64(int column) const;

 private:
  friend class StatementCache;
  explicit Statement(sqlite3_stmt* stmt, StatementCache* home = nullptr)
      : stmt_(stmt), home_(home) {}
  // Finalizes the statement or hands it back to its cache.
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  StatementCache* home_ = nullptr;  // the cache that lent it; null when it is ours alone
  bool failed_ = false;             // a binding or a step failed: not to be reused
};

}  // namespace quillfern
