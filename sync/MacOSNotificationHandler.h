// Repeats selected alerts as desktop notifications and turns a click on one of them into opening
// the assistant window. The alert table is its only poster. One shared instance, made on first
// use, answers the user's responses for the whole application.
//
// Every completion of `postNotification` runs exactly once, on the main queue. A refused or
// failed notification raises nothing here: the poster gets `permissionDenied` or `error`.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/notifications/DesktopNotificationCenter.h"
#include "runtime/Analytics.h"
#include "runtime/QuillfernNotificationCenter.h"

namespace quillfern {

class MacOSNotificationHandler : public std::enable_shared_from_this<MacOSNotificationHandler> {
 public:
  struct NotificationResult {
    enum class Kind { error, success, permissionDenied };
    Kind kind = Kind::success;
    std::string error;  // the platform's description, for `error`

    static NotificationResult success() { return {Kind::success, {}}; }
    static NotificationResult permissionDenied() { return {Kind::permissionDenied, {}}; }
    static NotificationResult failed(std::string message) {
      return {Kind::error, std::move(message)};
    }
  };
  using Completion = std::function<void(NotificationResult)>;

  // Becomes the receiver of `center`'s responses. `hub` and `analytics` must outlive it.
  static std::shared_ptr<MacOSNotificationHandler> create(
      std::shared_ptr<platform::DesktopNotificationCenter> center, QuillfernNotificationCenter& hub,
      Analytics& analytics);
  // On the session bus, the shared hub and the shared analytics.
  static std::shared_ptr<MacOSNotificationHandler> shared();

  // Posts one notification with `title` and `body` (category "alert", silent, distinct
  // identifier each time), or reports why not, given settings the caller just fetched.
  void postNotification(const platform::NotificationSettings& settings, const std::string& title,
                        const std::string& body, Completion completion);
  // Fetches the current settings, then posts as above. `completion` may be empty.
  void notifyWithCurrentSettings(const std::string& title, const std::string& body,
                                 Completion completion = {});

  // A response to a delivered notification: when its user info says "appOpen": true, asks for
  // the assistant window ("menu_click") and counts the click; then calls `completionHandler`.
  void handleNotificationClick(const platform::NotificationResponse& response,
                               const std::function<void()>& completionHandler);

  // The last permission answer learned; written from the centre's thread.
  bool permissionsGranted() const { return permissionsGranted_.load(); }

  static constexpr const char* kCategory = "alert";
  static constexpr const char* kAppOpenKey = "appOpen";
  static constexpr const char* kAssistantWindow = "assistant-window";

 private:
  MacOSNotificationHandler(std::shared_ptr<platform::DesktopNotificationCenter> center,
                           QuillfernNotificationCenter& hub, Analytics& analytics);

  std::shared_ptr<platform::DesktopNotificationCenter> center_;
  QuillfernNotificationCenter& hub_;
  Analytics& analytics_;
  std::atomic<bool> permissionsGranted_{false};
};

}  // namespace quillfern
