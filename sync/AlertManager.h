// The table of alerts in force: one ordered list per origin (an account id text or a provider
// name), at most one alert per type in each list. It learns of new alerts and clear requests
// only through the events "new_alert" and "clear_alerts", applies them on a background queue,
// lets alerts expire on the crawler's tick, forgets alerts once the user has seen them, and
// chooses what the menu bar shows and which colour its icon takes. Every change is announced as
// "alert_created"; the colour as "badge_menubar_icon".
//
// Every alert and every clear request posted is applied, one at a time, in the order the posts
// were made: the receivers hand each payload to one serial queue before the post returns. A
// notice raised and withdrawn in quick succession (a pause and a resume) therefore ends as the
// last post left it, whatever threads posted. Readers get copies taken under the table's lock.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/AlertDefinition.h"
#include "core/EventPayloads.h"
#include "runtime/Clock.h"
#include "runtime/QuillfernNotificationCenter.h"
#include "runtime/TaskQueue.h"
#include "runtime/Uuid.h"
#include "sync/AlertReceivers.h"

namespace quillfern {

class MacOSNotificationHandler;

class AlertManager : public std::enable_shared_from_this<AlertManager> {
 public:
  using Executor = std::function<void(Task)>;
  using AlertTable = std::map<std::string, std::vector<AlertDefinition>>;

  struct Options {
    QuillfernNotificationCenter* hub = nullptr;  // null: the shared hub
    std::shared_ptr<Clock> clock;                // null: the current clock at each read
    // Repeats alerts that ask for it as desktop notifications; null: none are shown.
    std::shared_ptr<MacOSNotificationHandler> notifications;
    // Where alert events are applied. It must run its tasks one at a time in the order they
    // were handed to it (a TaskQueue does); empty: the process's queue for alert events.
    Executor executor;
  };

  // Registers the two receivers on the hub and starts watching them.
  static std::shared_ptr<AlertManager> create(Options options);
  // The one table of the application: the shared hub, the current clock and the shared
  // notification handler. Made on first use.
  static AlertManager& shared();

  // Drops alerts with a lifetime (expires > 0) whose whole seconds since their last report
  // reached it. Called on the crawler's tick.
  void expireAlerts();
  // What the menu bar shows: every alert that needs user action, then whole urgency levels from
  // high down until more than three are chosen. Also posts the icon colour. Distinct alerts, in
  // that order.
  std::vector<AlertDefinition> activeAlerts();
  void markAlertSeen(const Uuid& id);
  // Forgets every alert shown at least once, but those of type userActionNeeded and wip.
  void clearSeenAlerts();
  // Enters an alert, or refreshes in place the origin's alert of the same type.
  void addAlert(AlertDefinition alert);
  void clearAlerts(AlertType type, const std::string& originService);

  // A copy of the table (for views and tests).
  AlertTable alertObjects() const;

  // Blocks until every alert event posted before the call has been applied, when events run
  // on the process's queue; with an executor of the caller's, the caller drains that instead.
  void waitUntilApplied() const;

  // "red" (high), "orange" (medium), "blue" (low, informational) from the first alert in
  // `alerts` that may colour the icon; "" when none may.
  static std::string badgeColor(const std::vector<AlertDefinition>& alerts);

 private:
  explicit AlertManager(Options options);
  void start();
  double now() const;

  QuillfernNotificationCenter& hub_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<MacOSNotificationHandler> notifications_;
  Executor executor_;
  bool ownQueue_ = false;  // events run on the process's queue for alert events

  std::shared_ptr<AlertCreateNotificationObserver> createAlertObserver_;
  std::shared_ptr<AlertClearNotificationObserver> clearAlertObserver_;

  mutable std::mutex alertLock_;  // guards alertObjects_
  AlertTable alertObjects_;
};

}  // namespace quillfern
