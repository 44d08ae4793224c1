// The alert record: the payload of the "new_alert" event, which the alert model receives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/Uuid.h"

namespace quillfern {

enum class AlertType {
  wip,
  readFailure,
  networkError,
  permissionError,
  userActionNeeded,
  actionDone,
};

enum class AlertUrgency : std::int32_t { informational = 1, low = 2, medium = 3, high = 4 };

struct AlertDefinition {
  Uuid id;
  AlertType type = AlertType::wip;
  AlertUrgency urgency = AlertUrgency::informational;
  std::string originService;    // the account id text of the account concerned, or a provider
  std::int64_t expires = 0;     // seconds after lastUpdate until the alert goes; 0 = never
  std::int64_t seen = 0;        // how often it was shown; 0 for a new one
  bool badgeIcon = false;       // colours the menu-bar icon
  bool osNotification = false;  // also posted as a desktop notification
  std::optional<std::string> alertTitle;  // the notification's title
  std::string alertText;
  std::optional<double> ctime;       // seconds since 1970; the alert model stamps absent ones
  std::optional<double> lastUpdate;  // seconds since 1970
  std::optional<std::string> clickTarget;

  friend bool operator==(const AlertDefinition&, const AlertDefinition&) = default;
};

}  // namespace quillfern
