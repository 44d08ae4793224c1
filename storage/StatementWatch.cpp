/*
 * Keeps a per-thread chain of watches, linked through outer_, and passes each prepared text and
 * failure from the innermost outwards. Watches must end in reverse order of their making, as each
 * destructor restores its outer one.
 */
#include "storage/StatementWatch.h"

namespace quillfern {
namespace {

thread_local StatementWatch* innermost = nullptr;

}  // namespace

StatementWatch::StatementWatch(PreparedHook onPrepared)
    : outer_(innermost), onPrepared_(std::move(onPrepared)) {
  innermost = this;
}

StatementWatch::~StatementWatch() { innermost = outer_; }

void StatementWatch::notePrepared(sqlite3* db, std::string_view sql) {
  for (auto* watch = innermost; watch != nullptr; watch = watch->outer_) {
    if (watch->onPrepared_) watch->onPrepared_(db, sql);
  }
}

void StatementWatch::noteFailure(sqlite3* db, int rc) {
  if (innermost == nullptr) return;
  Failure failure;
  failure.code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  // The connection's code counts only if its low byte matches rc: for rc 11, 267 is kept (267 &
  // 0xff = 11), but 0 gives way to 11.
  if ((failure.code & 0xff) != (rc & 0xff)) failure.code = rc;
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  failure.message = message != nullptr ? message : sqlite3_errstr(rc);
  noteFailure(failure);
}

void StatementWatch::noteFailure(const Failure& failure) {
  for (auto* watch = innermost; watch != nullptr; watch = watch->outer_) {
    if (!watch->failure_) watch->failure_ = failure;
  }
}

}  // namespace quillfern
