/*
 * Turns an alert into a desktop notification when the authorization status allows it, and a click
 * on one into a request for the assistant window. Settings are fetched first and passed to the
 * posting step, where authorized and provisional go on to the centre and the other statuses are
 * answered as denied. Results reach the caller through a task on the main queue. The link back
 * from a click is a flag written into the user info at posting time and looked up again when the
 * response comes.
 */
#include "sync/MacOSNotificationHandler.h"

#include <utility>

#include "core/EventPayloads.h"
#include "runtime/MainQueue.h"
#include "runtime/Uuid.h"

namespace quillfern {
namespace {

using Status = platform::NotificationAuthorizationStatus;

// The result travels inside the posted task, so nothing of the caller's has to live until the main
// queue runs it. An empty completion posts no task.
void completeOnMain(MacOSNotificationHandler::Completion completion,
                    MacOSNotificationHandler::NotificationResult result) {
  if (!completion) return;
  postToMain(
      [completion = std::move(completion), result = std::move(result)] { completion(result); });
}

}  // namespace

MacOSNotificationHandler::MacOSNotificationHandler(
    std::shared_ptr<platform::DesktopNotificationCenter> center, QuillfernNotificationCenter& hub,
    Analytics& analytics)
    : center_(std::move(center)), hub_(hub), analytics_(analytics) {}

std::shared_ptr<MacOSNotificationHandler> MacOSNotificationHandler::create(
    std::shared_ptr<platform::DesktopNotificationCenter> center, QuillfernNotificationCenter& hub,
    Analytics& analytics) {
  // The constructor is private, which rules out `make_shared`. Handing the new object to a
  // `shared_ptr` also sets up `weak_from_this`, which the posting methods need.
  std::shared_ptr<MacOSNotificationHandler> handler(
      new MacOSNotificationHandler(std::move(center), hub, analytics));
  // The handler owns the centre and the centre keeps this callback, so a shared pointer here would
  // tie the two in a cycle.
  std::weak_ptr<MacOSNotificationHandler> weak = handler;
  handler->center_->setResponseHandler([weak](const platform::NotificationResponse& response) {
    if (auto self = weak.lock()) self->handleNotificationClick(response, [] {});
  });
  return handler;
}

std::shared_ptr<MacOSNotificationHandler> MacOSNotificationHandler::shared() {
  // Kept for the life of the process: clicks may arrive at any time.
  static auto* handler = new std::shared_ptr<MacOSNotificationHandler>(
      create(platform::DesktopNotificationCenter::create(), QuillfernNotificationCenter::shared(),
             Analytics::shared()));
  return *handler;
}

void MacOSNotificationHandler::postNotification(const platform::NotificationSettings& settings,
                                                const std::string& title, const std::string& body,
                                                Completion completion) {
  switch (settings.authorizationStatus) {
    case Status::authorized:
    case Status::provisional: {
      platform::NotificationRequest request;
      // A fresh identifier tells two alerts apart even when their title and body are equal.
      request.identifier = Uuid::random().toString();
      request.content.title = title;
      request.content.body = body;
      request.content.categoryIdentifier = kCategory;
      request.content.sound = false;
      // The nested braces build the object {"appOpen": true}, the mark that
      // `handleNotificationClick` looks for; without it a click would open nothing.
      request.content.userInfo = {{kAppOpenKey, true}};
      center_->add(std::move(request),
                   [completion = std::move(completion)](std::optional<std::string> error) {
                     completeOnMain(completion, error ? NotificationResult::failed(*error)
                                                      : NotificationResult::success());
                   });
      return;
    }
    case Status::denied:
      permissionsGranted_ = false;
      completeOnMain(std::move(completion), NotificationResult::permissionDenied());
      return;
    case Status::notDetermined: {
      // Ask now for the next notification; this one is not shown.
      std::weak_ptr<MacOSNotificationHandler> weak = weak_from_this();
      center_->requestAuthorization([weak](bool granted, std::optional<std::string> error) {
        auto self = weak.lock();
        if (!self) return;
        if (granted)
          self->permissionsGranted_ = true;
        else if (error)
          self->permissionsGranted_ = false;
      });
      // Answered at once, because the user may leave the permission question open for a long time.
      completeOnMain(std::move(completion), NotificationResult::permissionDenied());
      return;
    }
    case Status::ephemeral:
      break;
  }
  // Reached by ephemeral and by a status value outside the enumerators; the stored permission
  // answer stays as it was.
  completeOnMain(std::move(completion), NotificationResult::permissionDenied());
}

void MacOSNotificationHandler::notifyWithCurrentSettings(const std::string& title,
                                                         const std::string& body,
                                                         Completion completion) {
  std::weak_ptr<MacOSNotificationHandler> weak = weak_from_this();
  // The strings are copied because the answer may come after the caller's have gone; `mutable`
  // lets the callback move the completion onward.
  center_->getNotificationSettings([weak, title, body, completion = std::move(completion)](
                                       platform::NotificationSettings settings) mutable {
    if (auto self = weak.lock())
      self->postNotification(settings, title, body, std::move(completion));
  });
}

void MacOSNotificationHandler::handleNotificationClick(
    const platform::NotificationResponse& response,
    const std::function<void()>& completionHandler) {
  const auto& info = response.request.content.userInfo;
  auto it = info.is_object() ? info.find(kAppOpenKey) : info.end();
  // `get<bool>` throws on another JSON type, so the type is tested first: 1 or "true" counts as no
  // mark, just like a missing key.
  if (it != info.end() && it->is_boolean() && it->get<bool>()) {
    postEvent<events::MenuClick>(hub_, kAssistantWindow);
    analytics_.trackEvent("notificationClicked", "");
  }
  if (completionHandler) completionHandler();
}

}  // namespace quillfern
