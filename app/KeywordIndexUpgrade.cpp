#include "app/KeywordIndexUpgrade.h"

#include <string>

#include "app/AppLog.h"
#include "core/AlertDefinition.h"
#include "core/EventPayloads.h"
#include "storage/SqlStore.h"

namespace quillfern {

KeywordIndexUpgrade::KeywordIndexUpgrade(std::shared_ptr<SqlStore> store, Options options)
    : store_(std::move(store)), options_(std::move(options)) {
  if (!store_ || !store_->isOpen() || store_->tablesOfEarlierLayout().empty()) return;
  if (const auto failedAt = options_.settings.getDouble(kFailedAtKey);
      failedAt && now() >= *failedAt && now() - *failedAt < kRetryInterval) {
    appLog("the search index keeps its earlier layout; its upgrade failed less than a day ago");
    return;
  }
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

double KeywordIndexUpgrade::now() const {
  return options_.clock ? options_.clock->now() : currentClock()->now();
}

void KeywordIndexUpgrade::run(std::stop_token stop) {
  auto& hub = options_.hub != nullptr ? *options_.hub : QuillfernNotificationCenter::shared();
  AlertDefinition alert;
  alert.id = Uuid::random();
  alert.type = AlertType::wip;
  alert.urgency = AlertUrgency::informational;
  alert.originService = std::string(kAlertOrigin);
  alert.alertText = std::string(kAlertText);
  postEvent<events::NewAlert>(hub, alert);

  const bool built = store_->rebuildTablesOfEarlierLayout(options_.beforeEachCommit, stop);
  if (built) {
    options_.settings.remove(kFailedAtKey);
    appLog("the search index was upgraded");
  } else if (!stop.stop_requested()) {
    // A stop at quit is no failure: the next start goes on where this one left off.
    options_.settings.setDouble(kFailedAtKey, now());
    appLog("the search index could not be upgraded; it keeps its earlier layout for a day");
  }
  postEvent<events::ClearAlerts>(hub, AlertClear{AlertType::wip, std::string(kAlertOrigin)});
  std::lock_guard lock(mutex_);
  succeeded_ = built;
}

}  // namespace quillfern
