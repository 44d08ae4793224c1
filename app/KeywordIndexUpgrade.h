// The first start after an upgrade: a file of an earlier schema is brought forward (its date
// keywords lowered, its lookup tables completed) and the keyword tables that an earlier build
// laid out otherwise are built again, on a thread of their own, so the tray icon and the
// shortcut answer at once. Meanwhile an alert row says the index is being upgraded and
// searches are answered from what is stored: from the earlier tables, which every statement
// reads as they are, and for an earlier schema from every keyword row, read as the upgrade will
// leave it (see SqlStore::kSchemaVersion). A rebuild that failed (a full disk, an I/O error) is
// tried again a day later at the earliest, not at every start.
#pragma once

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
  static constexpr double kRetryInterval = 24 * 3600;
  static constexpr std::string_view kAlertOrigin = "Search index";
  static constexpr std::string_view kAlertText =
      "Upgrading the search index. Searches use the earlier index until it is done.";

  struct Options {
    UserData settings;
    QuillfernNotificationCenter* hub = nullptr;  // null: the shared hub
    std::shared_ptr<Clock> clock;                // null: the current clock
    // Runs inside each table's transaction once it is built (see SqlStore).
    std::function<void(std::string_view table)> beforeEachCommit;
  };

  // Starts the rebuild when the store has tables to build again and no rebuild failed within
  // the last day; returns at once either way.
  KeywordIndexUpgrade(std::shared_ptr<SqlStore> store, Options options);
  // Asks the rebuild to stop after the table under way and waits for it.
  ~KeywordIndexUpgrade();
  KeywordIndexUpgrade(const KeywordIndexUpgrade&) = delete;
  KeywordIndexUpgrade& operator=(const KeywordIndexUpgrade&) = delete;

  // Whether a rebuild was started by this start.
  bool started() const { return thread_.joinable(); }
  // Waits for the rebuild; true when it built every table (or none was started).
  bool wait();

 private:
  void run(std::stop_token stop);
  double now() const;

  std::shared_ptr<SqlStore> store_;
  Options options_;
  std::mutex mutex_;
  bool succeeded_ = true;  // under mutex_, once the thread ends
  std::jthread thread_;
};

}  // namespace quillfern
