/*
 * Rebuilds the keyword tables of an earlier layout on one background thread, retrying until it
 * succeeds or is asked to stop. `run` alternates between waiting out the interval after a failure
 * and calling the store, and posts alerts to the hub as the state changes. The time of the last
 * failure is kept in the settings, so the interval carries over to the next start. Results are
 * shared with waiting callers under `mutex_`.
 */
#include "app/KeywordIndexUpgrade.h"

#include <string>

#include "app/AppLog.h"
#include "core/AlertDefinition.h"
#include "core/EventPayloads.h"
#include "storage/SqlStore.h"

namespace quillfern {

KeywordIndexUpgrade::KeywordIndexUpgrade(std::shared_ptr<SqlStore> store, Options options)
    : store_(std::move(store)), options_(std::move(options)) {
  // Without a thread `succeeded_` keeps its initial true, so `wait` reports success at once.
  if (!store_ || !store_->isOpen() || store_->tablesOfEarlierLayout().empty()) return;
  thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

KeywordIndexUpgrade::~KeywordIndexUpgrade() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

bool KeywordIndexUpgrade::wait() {
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return succeeded_;
}

int KeywordIndexUpgrade::failures() const {
  std::lock_guard lock(mutex_);
  return failures_;
}

void KeywordIndexUpgrade::waitForFailures(int count) const {
  std::unique_lock lock(mutex_);
  // `ended_` is part of the condition because the thread may finish with fewer failures than asked
  // for, which would otherwise block the caller forever.
  changed_.wait(lock, [&] { return failures_ >= count || ended_; });
}

Clock& KeywordIndexUpgrade::clock() const {
  return options_.clock ? *options_.clock : *currentClock();
}

double KeywordIndexUpgrade::now() const { return clock().now(); }

void KeywordIndexUpgrade::run(std::stop_token stop) {
  auto& hub = options_.hub != nullptr ? *options_.hub : QuillfernNotificationCenter::shared();
  const auto raise = [&](AlertType type, AlertUrgency urgency, std::string_view text) {
    AlertDefinition alert;
    alert.id = Uuid::random();
    alert.type = type;
    alert.urgency = urgency;
    alert.originService = std::string(kAlertOrigin);
    alert.alertText = std::string(text);
    postEvent<events::NewAlert>(hub, alert);
  };
  const auto clear = [&](AlertType type) {
    postEvent<events::ClearAlerts>(hub, AlertClear{type, std::string(kAlertOrigin)});
  };
  bool built = false;
  // A failure of an earlier start stands until a try succeeds; its interval is kept, so that
  // starting again does not make a try of every start.
  const auto stored = options_.settings.getDouble(kFailedAtKey);
  double failedAt = stored.value_or(0);
  // A failure time in the future, as after the clock was set back, is ignored, since it could
  // delay the try for long. With a failure at 1000, a start at 2000 waits until 4600 and a start
  // at 5000 tries at once.
  bool failed = stored && failedAt <= now() && now() - failedAt < kRetryInterval;
  if (failed) {
    raise(AlertType::readFailure, AlertUrgency::medium, kFailedText);
    appLog("the search index keeps its earlier layout; its last upgrade failed, tried again "
           "within the hour");
  }
  while (!stop.stop_requested()) {
    if (failed && !clock().waitUntil(failedAt + kRetryInterval, stop)) break;
    raise(AlertType::wip, AlertUrgency::informational, kAlertText);
    built = store_->rebuildTablesOfEarlierLayout(options_.beforeEachCommit, stop);
    // Cleared whatever the outcome, so the progress alert never stands beside the failure alert
    // raised below.
    clear(AlertType::wip);
    if (built) {
      options_.settings.remove(kFailedAtKey);
      clear(AlertType::readFailure);
      appLog("the search index was upgraded");
      break;
    }
    // A stop at quit is no failure: the next start goes on where this one left off.
    if (stop.stop_requested()) break;
    failed = true;
    failedAt = now();
    options_.settings.setDouble(kFailedAtKey, failedAt);
    raise(AlertType::readFailure, AlertUrgency::medium, kFailedText);
    appLog("the search index could not be upgraded; crawling waits, tried again in an hour");
    {
      std::lock_guard lock(mutex_);
      ++failures_;
    }
    changed_.notify_all();
  }
  {
    std::lock_guard lock(mutex_);
    succeeded_ = built;
    // Set on every way out of the loop, a stop included, so that nobody stays blocked in
    // `waitForFailures`.
    ended_ = true;
  }
  changed_.notify_all();
}

}  // namespace quillfern
