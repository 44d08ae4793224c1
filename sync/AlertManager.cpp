#include "sync/AlertManager.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "sync/MacOSNotificationHandler.h"

namespace quillfern {
namespace {

bool isBadgeUrgency(AlertUrgency urgency) {
  return urgency == AlertUrgency::medium || urgency == AlertUrgency::high;
}

// One queue for the whole process, so that the events of every table run in posting order.
// Never destroyed: a post from a thread that outlives static destruction still finds it.
TaskQueue& alertEventQueue() {
  static auto* queue = new TaskQueue("alert events");
  return *queue;
}

void appendDistinct(std::vector<AlertDefinition>& out, const AlertDefinition& alert) {
  if (std::find(out.begin(), out.end(), alert) == out.end()) out.push_back(alert);
}

}  // namespace

AlertManager::AlertManager(Options options)
    : hub_(options.hub ? *options.hub : QuillfernNotificationCenter::shared()),
      clock_(std::move(options.clock)),
      notifications_(std::move(options.notifications)),
      executor_(std::move(options.executor)) {
  if (!executor_) {
    executor_ = [](Task task) { alertEventQueue().post(std::move(task)); };
    ownQueue_ = true;
  }
}

std::shared_ptr<AlertManager> AlertManager::create(Options options) {
  std::shared_ptr<AlertManager> manager(new AlertManager(std::move(options)));
  manager->start();
  return manager;
}

AlertManager& AlertManager::shared() {
  static auto* manager = new std::shared_ptr<AlertManager>(
      create({nullptr, nullptr, MacOSNotificationHandler::shared(), {}}));
  return **manager;
}

void AlertManager::start() {
  createAlertObserver_ = std::make_shared<AlertCreateNotificationObserver>();
  clearAlertObserver_ = std::make_shared<AlertClearNotificationObserver>();
  // The hub keeps the receivers for the life of the process; they reach the table only while
  // it exists. Each payload is queued before its post returns, so posts ordered on any thread
  // are applied in that order, and none supersedes another.
  std::weak_ptr<AlertManager> weak = weak_from_this();
  createAlertObserver_->deliverTo([weak](const AlertDefinition& alert) {
    auto self = weak.lock();
    if (!self) return;
    self->executor_([weak, alert] {
      if (auto table = weak.lock()) table->addAlert(alert);
    });
  });
  clearAlertObserver_->deliverTo([weak](const AlertClear& clear) {
    auto self = weak.lock();
    if (!self) return;
    self->executor_([weak, clear] {
      if (auto table = weak.lock()) table->clearAlerts(clear.type, clear.originService);
    });
  });
  hub_.addObserver(createAlertObserver_, createAlertObserver_->eventName());
  hub_.addObserver(clearAlertObserver_, clearAlertObserver_->eventName());
}

double AlertManager::now() const { return clock_ ? clock_->now() : currentClock()->now(); }

void AlertManager::waitUntilApplied() const {
  if (ownQueue_) alertEventQueue().waitIdle();
}

void AlertManager::addAlert(AlertDefinition alert) {
  if (!alert.ctime) alert.ctime = now();
  if (!alert.lastUpdate) alert.lastUpdate = now();
  {
    std::lock_guard lock(alertLock_);
    auto& list = alertObjects_[alert.originService];
    bool updated = false;
    for (auto& stored : list) {
      if (stored.type != alert.type) continue;
      stored.urgency = alert.urgency;
      stored.badgeIcon = alert.badgeIcon;
      stored.alertText = alert.alertText;
      stored.clickTarget = alert.clickTarget;
      stored.lastUpdate = alert.ctime;
      updated = true;
    }
    if (!updated) list.push_back(alert);
    // Also for a refreshed alert: the repeat is news to the user.
    if (alert.osNotification && alert.alertTitle && notifications_)
      notifications_->notifyWithCurrentSettings(*alert.alertTitle, alert.alertText);
  }
  postEvent<events::AlertCreated>(hub_, alert.originService);
  activeAlerts();
}

void AlertManager::clearAlerts(AlertType type, const std::string& originService) {
  bool removed = false;
  {
    std::lock_guard lock(alertLock_);
    auto& list = alertObjects_[originService];
    removed = std::erase_if(list, [&](const AlertDefinition& a) { return a.type == type; }) > 0;
  }
  if (!removed) return;
  postEvent<events::AlertCreated>(hub_, std::string());
  activeAlerts();
}

void AlertManager::expireAlerts() {
  const double current = now();
  bool removed = false;
  {
    std::lock_guard lock(alertLock_);
    for (auto& [origin, list] : alertObjects_) {
      removed |= std::erase_if(list, [&](const AlertDefinition& a) {
                   if (a.expires <= 0) return false;
                   const double elapsed = std::trunc(current - a.lastUpdate.value_or(current));
                   return elapsed >= static_cast<double>(a.expires);
                 }) > 0;
    }
  }
  if (!removed) return;
  postEvent<events::AlertCreated>(hub_, std::string());
  activeAlerts();
}

std::vector<AlertDefinition> AlertManager::activeAlerts() {
  std::lock_guard lock(alertLock_);
  std::vector<AlertDefinition> userAction;
  std::array<std::vector<AlertDefinition>, 5> byUrgency;  // indexed by raw value
  int count = 0;
  for (const auto& [origin, list] : alertObjects_) {
    for (const auto& alert : list) {
      if (alert.type == AlertType::userActionNeeded) {
        userAction.push_back(alert);
        ++count;
        continue;
      }
      byUrgency[static_cast<std::size_t>(alert.urgency)].push_back(alert);
      if (isBadgeUrgency(alert.urgency)) ++count;
      // Three pressing alerts are enough from one origin walk; the rest of it is not needed.
      if (count == 3) break;
    }
  }

  std::vector<AlertDefinition> result;
  for (const auto& alert : userAction) appendDistinct(result, alert);
  for (AlertUrgency urgency :
       {AlertUrgency::high, AlertUrgency::medium, AlertUrgency::low, AlertUrgency::informational}) {
    for (const auto& alert : byUrgency[static_cast<std::size_t>(urgency)])
      appendDistinct(result, alert);
    if (result.size() > 3) break;
  }
  // Under the lock, so that colours are posted in the order of the changes; the receiver only
  // records the colour.
  postEvent<events::BadgeMenubarIcon>(hub_, badgeColor(result));
  return result;
}

std::string AlertManager::badgeColor(const std::vector<AlertDefinition>& alerts) {
  for (const auto& alert : alerts) {
    if (!alert.badgeIcon) continue;
    switch (alert.urgency) {
      case AlertUrgency::informational:
      case AlertUrgency::low:
        return "blue";
      case AlertUrgency::medium:
        return "orange";
      case AlertUrgency::high:
        return "red";
    }
  }
  return "";
}

void AlertManager::markAlertSeen(const Uuid& id) {
  std::lock_guard lock(alertLock_);
  for (auto& [origin, list] : alertObjects_) {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const AlertDefinition& a) { return a.id == id; });
    if (it != list.end()) ++it->seen;
  }
}

void AlertManager::clearSeenAlerts() {
  std::lock_guard lock(alertLock_);
  for (auto& [origin, list] : alertObjects_) {
    std::erase_if(list, [](const AlertDefinition& a) {
      return a.type != AlertType::userActionNeeded && a.type != AlertType::wip && a.seen != 0;
    });
  }
}

AlertManager::AlertTable AlertManager::alertObjects() const {
  std::lock_guard lock(alertLock_);
  return alertObjects_;
}

}  // namespace quillfern
