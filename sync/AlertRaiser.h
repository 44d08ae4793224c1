// The one road by which background work tells the user about trouble or progress: build an
// alert record and post it as "new_alert" for the alert table. Permission errors are held back
// until they recur: a refused token during one pass is often fixed by the next refresh, and the
// user should only hear of it when it keeps happening (more than three times in 30 minutes for
// one origin). The counter behind that lives in the settings, so a restart does not reset it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/AlertDefinition.h"
#include "runtime/Clock.h"
#include "runtime/QuillfernNotificationCenter.h"
#include "runtime/UserData.h"

namespace quillfern {

class AlertRaiser {
 public:
  static constexpr std::uint64_t kPermissionWindow = 1800;  // seconds
  static constexpr std::int64_t kHeldBackPermissionErrors = 3;
  // The origin of the one alert about the keyring itself, whatever accounts it holds.
  static constexpr const char* kKeyringOrigin = "Keyring";
  static constexpr const char* kKeyringAwayText =
      "The keyring cannot be reached (locked or not running): accounts are not crawled until it "
      "is back";

  // `clock` null means the current clock at each call.
  AlertRaiser(UserData settings, QuillfernNotificationCenter& hub, std::shared_ptr<Clock> clock);

  // The standard settings, the shared hub and the current clock.
  static AlertRaiser& shared();

  // Posts a new alert (on this thread; the receivers have it when this returns), unless it is
  // a permission error with at most three predecessors within the window.
  void raiseServiceAlert(std::string_view originService, std::string_view alertText, AlertType type,
                         AlertUrgency urgency, std::int64_t expires);
  void raiseNetworkErrorAlert(std::string_view originService, std::string_view serviceName);
  void raiseUnauthorizedAlert(std::string_view originService, std::string_view serviceName);
  void raiseUserActionAlert(std::string_view originService, std::string_view serviceName);

  // The keyring did not answer a read of a crawl (not running, locked): the user must bring it
  // back. One alert for all accounts and providers, raised by the first such read and not again
  // until `keyringAnswered` withdrew it; the first read that succeeds after does so.
  void keyringUnreachable();
  void keyringAnswered();

  // The reports of `type` for `service` within the last `window` seconds (a time stamp equal to
  // the cut-off counts), after appending now when `record`. The pruned list is stored back in
  // every case, so window 0 without record empties it but for this very second.
  std::int64_t recentAlertCount(std::string_view service, AlertType type, std::uint64_t window,
                                bool record);

  // "alert_count_" + service + "_" + the type's case name.
  static std::string counterKey(std::string_view service, AlertType type);

 private:
  double now() const;

  UserData settings_;
  QuillfernNotificationCenter& hub_;
  std::shared_ptr<Clock> clock_;
  std::atomic<bool> keyringAlertRaised_{false};
};

// The same operations on AlertRaiser::shared().
void raiseServiceAlert(std::string_view originService, std::string_view alertText, AlertType type,
                       AlertUrgency urgency, std::int64_t expires);
void raiseNetworkErrorAlert(std::string_view originService, std::string_view serviceName);
void raiseUnauthorizedAlert(std::string_view originService, std::string_view serviceName);
void raiseUserActionAlert(std::string_view originService, std::string_view serviceName);
std::int64_t recentAlertCount(std::string_view service, AlertType type, std::uint64_t window,
                              bool record);

}  // namespace quillfern
