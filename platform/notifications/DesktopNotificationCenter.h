// Desktop notifications through the freedesktop Notifications service on the session bus
// (org.freedesktop.Notifications), shaped after what the alert code expects of a system
// notification centre: settings with an authorisation status, a permission request, adding a
// request, and the user's response to a delivered notification.
//
// The freedesktop service has no permission of its own: notifications are "authorized" while a
// server owns the service name (or the bus can start one), and "denied" when there is none or
// no session bus at all. A click on a notification arrives as the server's ActionInvoked
// signal; it is accepted only from the current owner of the service name and only for a
// notification this centre posted.
//
// All work runs on one thread of the centre, with its own bus connection; every callback runs
// on that thread. Destroying the centre drops callbacks that have not run.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quillfern::platform {

enum class NotificationAuthorizationStatus {
  notDetermined,
  denied,
  authorized,
  provisional,
  ephemeral
};

struct NotificationSettings {
  NotificationAuthorizationStatus authorizationStatus =
      NotificationAuthorizationStatus::notDetermined;
};

struct NotificationContent {
  std::string title;
  std::string body;
  std::string categoryIdentifier;  // sent as the "category" hint
  bool sound = true;               // false asks the server for silence ("suppress-sound")
  nlohmann::json userInfo = nlohmann::json::object();  // kept here, handed back on response
};

struct NotificationRequest {
  std::string identifier;  // the poster's name for it; requests never replace each other
  NotificationContent content;
};

struct NotificationResponse {
  NotificationRequest request;
  std::string actionIdentifier;  // "default" for a click on the notification itself
};

class DesktopNotificationCenter {
 public:
  using SettingsCallback = std::function<void(NotificationSettings)>;
  // granted, and the failure when the request itself failed.
  using AuthorizationCallback = std::function<void(bool, std::optional<std::string>)>;
  // The failure, or nothing when the server took the notification.
  using AddCallback = std::function<void(std::optional<std::string>)>;
  using ResponseHandler = std::function<void(const NotificationResponse&)>;

  // A centre on the bus at `busAddress`; empty means the session bus of this process
  // ($DBUS_SESSION_BUS_ADDRESS). Without a reachable bus every notification is denied.
  static std::shared_ptr<DesktopNotificationCenter> create(std::string appName = "Quillfern",
                                                           std::string busAddress = {});
  virtual ~DesktopNotificationCenter() = default;

  virtual void getNotificationSettings(SettingsCallback done) = 0;
  virtual void requestAuthorization(AuthorizationCallback done) = 0;
  virtual void add(NotificationRequest request, AddCallback done) = 0;
  // Receives the user's responses (clicks) from now on; replaces an earlier handler.
  virtual void setResponseHandler(ResponseHandler handler) = 0;
};

}  // namespace quillfern::platform
