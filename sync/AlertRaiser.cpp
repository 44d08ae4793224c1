/*
 * Turns reports of trouble into alert records, posts them on the notification hub, and keeps
 * time-stamped counters of reports in the settings. The wrappers for network, authorization and
 * user-action trouble fix the text, type, urgency and lifetime and end in
 * AlertRaiser::raiseServiceAlert, which asks recentAlertCount first when the type is a permission
 * error and may then post nothing. The keyring pair bypasses the counter: one atomic flag decides
 * whether an alert is raised or withdrawn. The free functions at the end forward to the shared
 * instance.
 */
#include "sync/AlertRaiser.h"

#include <cmath>
#include <vector>

#include "core/EventPayloads.h"
#include "sync/AlertCoding.h"

namespace quillfern {
namespace {

// The stored time stamps, or an empty list when the value is absent or not a list of unsigned
// integers (such a value is then replaced by the caller).
std::vector<std::uint64_t> storedStamps(const SettingsValues& values, const std::string& key) {
  std::vector<std::uint64_t> stamps;
  auto json = values.getJson(key);
  if (!json || !json->is_array()) return stamps;
  for (const auto& element : *json) {
    // One element of another kind, such as -5 or a text, also discards the stamps gathered before
    // it, so a partly readable list counts as no list.
    if (!element.is_number_unsigned()) return {};
    stamps.push_back(element.get<std::uint64_t>());
  }
  return stamps;
}

}  // namespace

AlertRaiser::AlertRaiser(UserData settings, QuillfernNotificationCenter& hub,
                         std::shared_ptr<Clock> clock)
    : settings_(std::move(settings)), hub_(hub), clock_(std::move(clock)) {}

AlertRaiser& AlertRaiser::shared() {
  // Allocated once and never destroyed, so a thread that still reports while the process exits
  // finds it alive.
  static auto* raiser = new AlertRaiser(UserData(), QuillfernNotificationCenter::shared(), {});
  return *raiser;
}

double AlertRaiser::now() const { return clock_ ? clock_->now() : currentClock()->now(); }

// The result is a key in the stored settings, so renaming a type's case leaves its old counter
// behind and starts a new one.
std::string AlertRaiser::counterKey(std::string_view service, AlertType type) {
  std::string key = "alert_count_";
  key += service;
  key += '_';
  key += caseName(type);
  return key;
}

std::int64_t AlertRaiser::recentAlertCount(std::string_view service, AlertType type,
                                           std::uint64_t window, bool record) {
  // A clock at or before the epoch gives 0, because converting a negative double to an unsigned
  // integer is undefined.
  const double seconds = std::floor(now());
  const std::uint64_t current = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
  // A window longer than the epoch keeps everything rather than wrapping around.
  const std::uint64_t cutoff = window >= current ? 0 : current - window;
  const std::string key = counterKey(service, type);

  std::int64_t count = 0;
  // One read-modify-write: two threads reporting for one origin at once both get counted.
  auto written = settings_.update([&](SettingsValues& values) -> SettingsResult {
    std::vector<std::uint64_t> kept;
    // At 10000 with a window of 1800 the cut-off is 8200: a stamp of 8200 stays and 8199 is
    // dropped.
    for (std::uint64_t stamp : storedStamps(values, key))
      if (stamp >= cutoff) kept.push_back(stamp);
    if (record) kept.push_back(current);
    // Taken before the list is stored, so the answer holds even when storing fails.
    count = static_cast<std::int64_t>(kept.size());
    return values.setJson(key, Json(kept));
  });
  // A counter that cannot be stored still answers for this call; the next one starts over.
  (void)written;
  return count;
}

void AlertRaiser::raiseServiceAlert(std::string_view originService, std::string_view alertText,
                                    AlertType type, AlertUrgency urgency, std::int64_t expires) {
  // The type is tested first, so other alerts never touch a counter. The count includes the report
  // being made: the first three within the window give 1, 2 and 3 and return here, the fourth
  // gives 4 and is posted. Held-back reports are recorded too, which is how the limit is ever
  // passed.
  if (type == AlertType::permissionError &&
      recentAlertCount(originService, AlertType::permissionError, kPermissionWindow, true) <=
          kHeldBackPermissionErrors)
    return;

  AlertDefinition alert;
  alert.id = Uuid::random();
  alert.type = type;
  alert.urgency = urgency;
  alert.originService = std::string(originService);
  alert.alertText = std::string(alertText);
  alert.expires = expires;
  alert.seen = 0;
  alert.badgeIcon = urgency == AlertUrgency::medium || urgency == AlertUrgency::high;
  alert.osNotification = false;
  postEvent<events::NewAlert>(hub_, std::move(alert));
}

void AlertRaiser::raiseNetworkErrorAlert(std::string_view originService,
                                         std::string_view serviceName) {
  raiseServiceAlert(originService, "Network error reading from " + std::string(serviceName),
                    AlertType::networkError, AlertUrgency::low, 120);
}

void AlertRaiser::raiseUnauthorizedAlert(std::string_view originService,
                                         std::string_view serviceName) {
  raiseServiceAlert(originService, "Unauthorized or expired from " + std::string(serviceName),
                    AlertType::permissionError, AlertUrgency::high, 120);
}

void AlertRaiser::raiseUserActionAlert(std::string_view originService,
                                       std::string_view serviceName) {
  // A lifetime of 0 means the alert does not expire on its own, unlike the 120 seconds of the two
  // above.
  raiseServiceAlert(originService, "User action needed for " + std::string(serviceName),
                    AlertType::userActionNeeded, AlertUrgency::high, 0);
}

void AlertRaiser::keyringUnreachable() {
  // The exchange tests and sets in one step, so of several threads whose reads fail together
  // exactly one posts.
  if (keyringAlertRaised_.exchange(true)) return;
  // It waits for the user, like any alert that needs them: seeing it does not forget it.
  raiseServiceAlert(kKeyringOrigin, kKeyringAwayText, AlertType::userActionNeeded,
                    AlertUrgency::medium, 0);
}

void AlertRaiser::keyringAnswered() {
  if (!keyringAlertRaised_.exchange(false)) return;
  // Type and origin must equal those used in keyringUnreachable, or the alert would stay in the
  // table.
  postEvent<events::ClearAlerts>(hub_, AlertClear{AlertType::userActionNeeded, kKeyringOrigin});
}

void raiseServiceAlert(std::string_view originService, std::string_view alertText, AlertType type,
                       AlertUrgency urgency, std::int64_t expires) {
  AlertRaiser::shared().raiseServiceAlert(originService, alertText, type, urgency, expires);
}
void raiseNetworkErrorAlert(std::string_view originService, std::string_view serviceName) {
  AlertRaiser::shared().raiseNetworkErrorAlert(originService, serviceName);
}
void raiseUnauthorizedAlert(std::string_view originService, std::string_view serviceName) {
  AlertRaiser::shared().raiseUnauthorizedAlert(originService, serviceName);
}
void raiseUserActionAlert(std::string_view originService, std::string_view serviceName) {
  AlertRaiser::shared().raiseUserActionAlert(originService, serviceName);
}
std::int64_t recentAlertCount(std::string_view service, AlertType type, std::uint64_t window,
                              bool record) {
  return AlertRaiser::shared().recentAlertCount(service, type, window, record);
}

}  // namespace quillfern
