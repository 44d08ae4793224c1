/*
 * Wraps one SQLite prepared statement from compilation to its end. A caller prepares it, binds
 * values, steps through rows and reads columns, then resets it to run again. A failed bind or step
 * sets a flag that nothing here clears, reset included; it travels with moves and is handed over
 * when the statement goes back to its home, while one without a home is finalized.
 */
#include "storage/Statement.h"

#include <type_traits>
#include <utility>

#include "storage/StatementCache.h"
#include "storage/StatementWatch.h"
#include "storage/StoreDamage.h"

namespace quillfern {

std::optional<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  if (db == nullptr) return std::nullopt;
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK || stmt == nullptr) {
    // Text that is empty or only a comment compiles to SQLITE_OK with no statement, so it is noted
    // as SQLITE_ERROR.
    StatementWatch::noteFailure(db, rc == SQLITE_OK ? SQLITE_ERROR : rc);
    sqlite3_finalize(stmt);
    reportIfDamaged(db, rc);  // reading the schema met a damaged page
    return std::nullopt;
  }
  StatementWatch::notePrepared(db, sql);
  return Statement(stmt);
}

// The source is left with a null handle, which makes its destructor do nothing: the handle is
// given up once.
Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      home_(std::exchange(other.home_, nullptr)),
      failed_(other.failed_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // On self-assignment, release() would give up the very handle about to be taken.
  if (this != &other) {
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    home_ = std::exchange(other.home_, nullptr);
    failed_ = other.failed_;
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (stmt_ == nullptr) return;
  if (home_ != nullptr) {
    home_->giveBack(stmt_, failed_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  home_ = nullptr;
}

bool Statement::bind(int index, const SqlValue& value) {
  const int rc = std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return sqlite3_bind_null(stmt_, index);
        } else if constexpr (std::is_same_v<T, int32_t>) {
          return sqlite3_bind_int(stmt_, index, v);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return sqlite3_bind_int64(stmt_, index, v);
        } else if constexpr (std::is_same_v<T, double>) {
          return sqlite3_bind_double(stmt_, index, v);
        } else {
          // The value lives in the caller's list until the statement is finalized, but
          // SQLITE_TRANSIENT keeps that from being a rule every caller must remember.
          return sqlite3_bind_text(stmt_, index, v.data(), static_cast<int>(v.size()),
                                   SQLITE_TRANSIENT);
        }
      },
      value);
  if (rc != SQLITE_OK) {
    failed_ = true;
    StatementWatch::noteFailure(sqlite3_db_handle(stmt_), rc);
  }
  return rc == SQLITE_OK;
}

// Stops at the first failure, with the earlier values left bound. SQLite counts parameters from 1:
// with `first` 3, two values go to parameters 3 and 4.
bool Statement::bind(std::span<const SqlValue> values, int first) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (!bind(first + static_cast<int>(i), values[i])) return false;
  }
  return true;
}

Statement::Step Statement::step() {
  const int rc = sqlite3_step(stmt_);
  switch (rc) {
    case SQLITE_ROW:
      return Step::Row;
    case SQLITE_DONE:
      return Step::Done;
    default:
      failed_ = true;
      StatementWatch::noteFailure(sqlite3_db_handle(stmt_), rc);
      reportIfDamaged(sqlite3_db_handle(stmt_), rc);
      return Step::Failed;
  }
}

// SQLite refuses a bind on a statement stepped but not reset. The bindings become NULL too, so
// each run must bind all its values again.
void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool Statement::isNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int Statement::type(int column) const { return sqlite3_column_type(stmt_, column); }

std::string Statement::text(int column) const {
  const auto* p = sqlite3_column_text(stmt_, column);
  if (p == nullptr) return {};
  // The length is asked for after the text, since fetching the text may convert the value; it also
  // keeps embedded zero bytes.
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

// The view points into SQLite's memory and ends with the next step, reset or release; NULL reads
// as empty, as in text().
std::string_view Statement::textView(int column) const {
  const auto* p = sqlite3_column_text(stmt_, column);
  if (p == nullptr) return {};
  return {reinterpret_cast<const char*>(p),
          static_cast<size_t>(sqlite3_column_bytes(stmt_, column))};
}

int32_t Statement::int32(int column) const { return sqlite3_column_int(stmt_, column); }

int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

uint64_t Statement::uint64(int column) const {
  const int64_t v = sqlite3_column_int64(stmt_, column);
  // A negative value would wrap to a huge one: -1 gives 0, not 18446744073709551615.
  return v < 0 ? 0 : static_cast<uint64_t>(v);
}

}  // namespace quillfern
