// Lets one operation learn of the statements it runs on its own thread: the first that
// failed (a step, a binding or a preparation SQLite refused), and, for checks of query plans,
// the text of each one prepared. A question's reads go through many layers that each end a
// read early on a failing statement and hand back what they found so far; a watch around the
// question tells "nothing matched" apart from "the store could not be read".
//
// A watch covers the thread that made it, from its construction to its destruction; watches
// nest, and a failure seen by an inner one is seen by the outer ones too. Statements of other
// threads are never seen.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillfern {

class StatementWatch {
 public:
  struct Failure {
    int code = 0;         // SQLite's extended result code
    std::string message;  // SQLite's words for it, on the connection that met it
  };
  using PreparedHook = std::function<void(sqlite3* db, std::string_view sql)>;

  explicit StatementWatch(PreparedHook onPrepared = {});
  ~StatementWatch();
  StatementWatch(const StatementWatch&) = delete;
  StatementWatch& operator=(const StatementWatch&) = delete;

  // The first failure met since the watch was made.
  const std::optional<Failure>& failure() const { return failure_; }

  // Called by the statement layer on the calling thread.
  static void notePrepared(sqlite3* db, std::string_view sql);
  static void noteFailure(sqlite3* db, int rc);
  // A failure another thread's watch met on this operation's behalf.
  static void noteFailure(const Failure& failure);

 private:
  StatementWatch* outer_ = nullptr;
  PreparedHook onPrepared_;
  std::optional<Failure> failure_;
};

}  // namespace quillfern
