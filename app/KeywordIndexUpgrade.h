// The first start after an upgrade: a file of an earlier schema is brought forward (its date
// keywords lowered, its lookup tables completed) and the keyword tables that an earlier build
// laid out otherwise are built again, on a thread of their own, so the tray icon and the
// shortcut answer at once. Meanwhile an alert row says the index is being upgraded and
// searches are answered from what is stored: from the earlier tables, which every statement
// reads as they are, and for an earlier schema from every keyword row until its lookup tables
// are built (its first steps), then through them, the rows read as the upgrade will leave them
// (see SqlStore::kSchemaVersion). A store of an earlier schema takes no keyword rows until the
// upgrade ends, so crawls wait for it (AuthHandler).
//
// A rebuild that fails (a full disk, an I/O error) raises an alert that stands until a later
// try succeeds, and is tried again on the same thread an hour after the failure (at a later
// start, an hour after the last failure at the earliest): crawling waits for it meanwhile, so
// a longer wait would cost the user every new item for as long.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "runtime/Clock.h"
#include "runtime/QuillfernNotificationCenter.h"
#include "runtime/UserData.h"

namespace quillfern {

class SqlStore;

class KeywordIndexUpgrade {
 public:
  // When the last rebuild failed, in seconds since 1970.
  static constexpr std::string_view kFailedAtKey = "quillfern_keyword_index_upgrade_failed_at";
  static constexpr double kRetryInterval = 3600;
  static constexpr std::string_view kAlertOrigin = "Search index";
  static constexpr std::string_view kAlertText =
      "Upgrading the search index. Searches use the earlier index, and new and changed items "
      "wait, until it is done.";
  static constexpr std::string_view kFailedText =
      "The search index could not be upgraded (is the disk full?). New and changed items wait "
      "until it is; it is tried again within the hour.";

  struct Options {
    UserData settings;
    QuillfernNotificationCenter* hub = nullptr;  // null: the shared hub
    std::shared_ptr<Clock> clock;                // null: the current clock
    // Runs inside each table's transaction once it is built (see SqlStore).
    std::function<void(std::string_view table)> beforeEachCommit;
  };

  // Starts the thread when the store has tables to build again; returns at once either way.
  // After a failure less than kRetryInterval ago, the thread raises the failure's alert and
  // waits out the rest of the interval first.
  KeywordIndexUpgrade(std::shared_ptr<SqlStore> store, Options options);
  // Asks the rebuild to stop after the table or step under way (or its wait to end) and waits
  // for it.
  ~KeywordIndexUpgrade();
  KeywordIndexUpgrade(const KeywordIndexUpgrade&) = delete;
  KeywordIndexUpgrade& operator=(const KeywordIndexUpgrade&) = delete;

  // Whether a rebuild was started by this start.
  bool started() const { return thread_.joinable(); }
  // Waits for the rebuild to succeed; true when it built every table (or none was started),
  // false when it was stopped first.
  bool wait();
  // Tries that failed so far.
  int failures() const;
  // Blocks until at least `count` tries have failed, or the thread has ended.
  void waitForFailures(int count) const;

 private:
  void run(std::stop_token stop);
  double now() const;
  Clock& clock() const;

  std::shared_ptr<SqlStore> store_;
  Options options_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool succeeded_ = true;  // under mutex_, once the thread ends
  bool ended_ = false;     // under mutex_
  int failures_ = 0;       // under mutex_
  std::jthread thread_;
};

}  // namespace quillfern
