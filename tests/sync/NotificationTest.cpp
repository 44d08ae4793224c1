// Desktop notifications against a real notification server on a private bus: what is shown,
// the click that opens the assistant window, the alert table as poster, and the paths where no
// server (or no bus) is there.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "core/EventPayloads.h"
#include "runtime/Analytics.h"
#include "runtime/MainQueue.h"
#include "runtime/TaskQueue.h"
#include "sync/AlertManager.h"
#include "sync/MacOSNotificationHandler.h"
#include "tests/fixtures/TempDir.h"
#include "tests/sync/NotificationServer.h"

namespace quillfern {
namespace {

using Result = MacOSNotificationHandler::NotificationResult;
using platform::NotificationAuthorizationStatus;

// Wires the notification handler to a fresh private bus for each test and watches two results of a
// click: the MenuClick event on the hub and the analytics event. No notification server runs until
// a test creates one, so its absence can be tested too.
class NotificationTest : public ::testing::Test {
 protected:
  NotificationTest() { hub_.addObserver(clicks_, clicks_->eventName()); }
  // Runs what is still queued for the main thread while the fixture's members exist.
  ~NotificationTest() override { drainMainQueue(); }

  std::shared_ptr<MacOSNotificationHandler> handlerOn(const std::string& address) {
    return MacOSNotificationHandler::create(
        platform::DesktopNotificationCenter::create("Quillfern", address), hub_, analytics_);
  }

  // Posts and waits for the completion on the main queue.
  Result notify(MacOSNotificationHandler& handler, const std::string& title,
                const std::string& body) {
    std::optional<Result> result;
    handler.notifyWithCurrentSettings(title, body, [&](Result r) { result = r; });
    EXPECT_TRUE(drainMainQueueUntil([&] { return result.has_value(); }));
    // A missing completion becomes a failed result, so the caller's comparison fails instead of
    // reading an empty optional.
    return result.value_or(Result::failed("no completion"));
  }

  // Takes the same lock as the sink given to analytics_, so the list can't change while it is
  // counted.
  int clickEvents() {
    std::lock_guard lock(eventsMutex_);
    int n = 0;
    for (const auto& e : events_)
      if (e.name == "notificationClicked") ++n;
    return n;
  }

  test::TempDir dir_;
  UserData settings_{dir_ / "settings.json"};
  QuillfernNotificationCenter hub_;
  std::shared_ptr<EventReceiver<events::MenuClick>> clicks_ =
      makeEventReceiver<events::MenuClick>();
  std::mutex eventsMutex_;
  std::vector<AnalyticsEvent> events_;
  // Declared after the mutex and the list its sink writes to, and therefore destroyed before them.
  Analytics analytics_{settings_, nullptr, [this](AnalyticsEvent e) {
                         std::lock_guard lock(eventsMutex_);
                         events_.push_back(std::move(e));
                       }};
  test::PrivateBus bus_;
};

TEST_F(NotificationTest, AnAlertIsShownSilentlyAndAClickOpensTheAssistantWindow) {
  test::NotificationServer server(bus_.address());
  auto handler = handlerOn(bus_.address());

  EXPECT_EQ(
      notify(*handler, "Ann ready to search!", "Finished crawling last 6 months for Ann").kind,
      Result::Kind::success);
  EXPECT_EQ(notify(*handler, "Second", "within the same second").kind, Result::Kind::success);
  ASSERT_TRUE(server.waitForShown(2));
  const auto shown = server.shown();
  EXPECT_EQ(shown[0].appName, "Quillfern");
  EXPECT_EQ(shown[0].summary, "Ann ready to search!");
  EXPECT_EQ(shown[0].body, "Finished crawling last 6 months for Ann");
  EXPECT_EQ(shown[0].hints.at("category"), "'alert'");
  EXPECT_EQ(shown[0].hints.at("suppress-sound"), "true");
  // Actions travel as one flat list of key and label pairs: the key default, which click() sends
  // back, followed by its label Open.
  EXPECT_EQ(shown[0].actions, (std::vector<std::string>{"default", "Open"}));
  EXPECT_NE(shown[0].id, shown[1].id);  // two notifications, neither replacing the other

  // A click from anyone but the server, or on a notification we never posted, does nothing.
  test::spoofClick(bus_.address(), shown[0].id);
  // The server numbers from 1 and has shown two, so 999 belongs to nothing posted. It goes out
  // ahead of the genuine click on the same connection.
  server.click(999);
  server.click(shown[0].id);
  // The signals arrive asynchronously, so the count is polled. Of the three reports only the
  // genuine one may count, which the analytics total below confirms.
  ASSERT_TRUE(test::eventually([&] { return clicks_->changeCount() == 1; }));
  EXPECT_EQ(clicks_->payload(), "assistant-window");
  EXPECT_EQ(clickEvents(), 1);

  // One click, one window request: a repeated signal for a closed notification is ignored.
  server.click(shown[0].id);
  // Sent after the repeat on the same connection, so its arrival shows the repeat has already been
  // delivered. The count goes from 1 to 2; had the repeat counted, the analytics total would be 3.
  server.click(shown[1].id);
  ASSERT_TRUE(test::eventually([&] { return clicks_->changeCount() == 2; }));
  EXPECT_EQ(clickEvents(), 2);
}

TEST_F(NotificationTest, TheAlertTablePostsTitledAlertsOnEveryAddAndRefresh) {
  test::NotificationServer server(bus_.address());
  // Declared before the manager, whose tasks are posted to it, so the queue outlives the manager.
  TaskQueue queue("alerts");
  auto manager = AlertManager::create(
      {&hub_, nullptr, handlerOn(bus_.address()), [&](Task t) { queue.post(std::move(t)); }});
  AlertDefinition untitled;
  untitled.id = Uuid::random();
  untitled.type = AlertType::networkError;
  untitled.originService = "A";
  untitled.osNotification = true;
  untitled.alertText = "no title: no notification";
  manager->addAlert(untitled);

  // The copy keeps the service A and the request for a desktop notification; the id, type, title
  // and text are what differ.
  AlertDefinition ready = untitled;
  ready.id = Uuid::random();
  ready.type = AlertType::actionDone;
  ready.alertTitle = "Ann ready to search!";
  ready.alertText = "Finished";
  manager->addAlert(ready);
  // Same id with new text: the alert is refreshed in the table, yet a second notification is
  // posted.
  ready.alertText = "Finished again";
  manager->addAlert(ready);
  ASSERT_TRUE(server.waitForShown(2));
  const auto shown = server.shown();
  // Three adds give two notifications. The untitled alert was added first, so it would have
  // appeared ahead of these two.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].body, "Finished");
  EXPECT_EQ(shown[1].body, "Finished again");
  // The table holds two entries after three adds, the untitled alert and the refreshed one;
  // lacking a title costs an alert its notification, not its place.
  EXPECT_EQ(manager->alertObjects()["A"].size(), 2u);
}

TEST_F(NotificationTest, PermissionNotYetAskedIsAskedAndThisOneIsNotShown) {
  test::NotificationServer server(bus_.address());
  auto handler = handlerOn(bus_.address());
  std::optional<Result> result;
  // The status is passed in directly, so the test chooses the branch without depending on the
  // server's answer. The completion reports denial for this notification, while the request for
  // permission goes on and is granted a little later, hence the polling below.
  handler->postNotification({NotificationAuthorizationStatus::notDetermined}, "t", "b",
                            [&](Result r) { result = r; });
  ASSERT_TRUE(drainMainQueueUntil([&] { return result.has_value(); }));
  EXPECT_EQ(result->kind, Result::Kind::permissionDenied);
  ASSERT_TRUE(test::eventually([&] { return handler->permissionsGranted(); }));

  result.reset();
  // Permission is granted by now, but the ephemeral status handed in still leads to denial, so the
  // passed status decides and not the stored grant.
  handler->postNotification({NotificationAuthorizationStatus::ephemeral}, "t", "b",
                            [&](Result r) { result = r; });
  ASSERT_TRUE(drainMainQueueUntil([&] { return result.has_value(); }));
  EXPECT_EQ(result->kind, Result::Kind::permissionDenied);
  EXPECT_TRUE(server.shown().empty());
}

TEST_F(NotificationTest, WithoutAServerOrABusNotificationsAreDeniedAndAlertsStillWork) {
  // Two kinds of absence: a running bus on which nobody owns the notification service, and a
  // socket path that can't be connected to. Both must end the same way.
  for (const std::string& address : {bus_.address(), std::string("unix:path=/nonexistent/bus")}) {
    SCOPED_TRACE(address);
    auto handler = handlerOn(address);
    EXPECT_EQ(notify(*handler, "Title", "Body").kind, Result::Kind::permissionDenied);
    EXPECT_FALSE(handler->permissionsGranted());

    std::optional<Result> result;
    // Asking for permission must also complete when nobody can answer, rather than leave the
    // caller waiting.
    handler->postNotification({NotificationAuthorizationStatus::notDetermined}, "t", "b",
                              [&](Result r) { result = r; });
    ASSERT_TRUE(drainMainQueueUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->kind, Result::Kind::permissionDenied);

    TaskQueue queue("alerts");
    auto manager =
        AlertManager::create({&hub_, nullptr, handler, [&](Task t) { queue.post(std::move(t)); }});
    AlertDefinition alert;
    alert.id = Uuid::random();
    alert.type = AlertType::actionDone;
    alert.originService = "A";
    alert.osNotification = true;
    alert.alertTitle = "Ann ready to search!";
    manager->addAlert(alert);
    // The alert is kept in the table although its notification can't be shown.
    EXPECT_EQ(manager->alertObjects()["A"].size(), 1u);
    // Finishes this round's main-queue work while its handler, queue and manager are still alive.
    drainMainQueue();
  }
  // Checked after both rounds, since clicks_ belongs to the fixture and would have counted an
  // event from either.
  EXPECT_EQ(clicks_->changeCount(), 0);
}

}  // namespace
}  // namespace quillfern
