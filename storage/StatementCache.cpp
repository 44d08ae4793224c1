/*
 * Lends out prepared statements by exact SQL text. A lent entry stays in the list marked out, and
 * giveBack finds it again by its statement pointer to free it for the next prepare. When no entry
 * can be lent or evicted, the caller gets a statement the cache doesn't track.
 */
#include "storage/StatementCache.h"

#include <algorithm>
#include <cassert>

#include "storage/StatementWatch.h"
#include "storage/StoreDamage.h"

namespace quillfern {

StatementCache::~StatementCache() {
  for (auto& e : entries_) {
    assert(!e.out);
    sqlite3_finalize(e.stmt);
  }
}

std::optional<Statement> StatementCache::prepare(sqlite3* db, std::string_view sql) {
  if (db == nullptr) return std::nullopt;
  ++clock_;
  const auto found =
      std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.sql == sql; });
  if (found != entries_.end()) {
    if (found->out) return Statement::prepare(db, sql);
    found->out = true;
    found->lastUse = clock_;
    StatementWatch::notePrepared(db, sql);
    return Statement(found->stmt, this);
  }
  if (entries_.size() >= capacity_) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      // Entries that are out are passed over, since their callers still hold the pointer: with
      // lastUse 5 (out) and 7, the one with 7 goes.
      if (!it->out && (oldest == entries_.end() || it->lastUse < oldest->lastUse)) oldest = it;
    }
    if (oldest == entries_.end()) return Statement::prepare(db, sql);
    sqlite3_finalize(oldest->stmt);
    entries_.erase(oldest);
  }
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK || stmt == nullptr) {
    // SQLite returns OK with a null statement for empty or comment-only text, which is noted as
    // SQLITE_ERROR. Noted first, while the connection still holds this call's message.
    StatementWatch::noteFailure(db, rc == SQLITE_OK ? SQLITE_ERROR : rc);
    sqlite3_finalize(stmt);
    reportIfDamaged(db, rc);
    return std::nullopt;
  }
  StatementWatch::notePrepared(db, sql);
  entries_.push_back({std::string(sql), stmt, true, clock_});
  return Statement(stmt, this);
}

void StatementCache::clear() {
  std::erase_if(entries_, [](Entry& e) {
    if (e.out) {
      // Finalized when it comes back and finds no entry.
      return true;
    }
    sqlite3_finalize(e.stmt);
    return true;
  });
}

void StatementCache::giveBack(sqlite3_stmt* stmt, bool failed) {
  const auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.stmt == stmt; });
  // No entry is found when clear() ran while the statement was out.
  if (found == entries_.end() || failed) {
    sqlite3_finalize(stmt);
    if (found != entries_.end()) entries_.erase(found);
    return;
  }
  sqlite3_reset(stmt);
  // A reset alone keeps the old bindings.
  sqlite3_clear_bindings(stmt);
  found->out = false;
}

}  // namespace quillfern
