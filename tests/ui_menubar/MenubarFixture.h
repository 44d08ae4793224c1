// What the menu-bar tests share: a hub of their own, the real alert table on it (its
// reactions run at once), a real session with the maker's service against a local server,
// and the popover's environment with every effect on the application written to one log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/EventPayloads.h"
#include "platform/LibsecretStore.h"
#include "runtime/CurlSession.h"
#include "runtime/Keychain.h"
#include "runtime/MainQueue.h"
#include "runtime/UserManager.h"
#include "sync/AlertManager.h"
#include "tests/fixtures/RecordingHttpServer.h"
#include "tests/fixtures/TempDir.h"
#include "ui/menubar/MenubarAlertModel.h"
#include "ui/menubar/MenubarModel.h"

namespace quillfern::test {

// Every call draws a new id, so two alerts with equal text are still told apart. The fields not
// set here keep their defaults; a test that needs a clickTarget sets it before adding the alert.
inline AlertDefinition makeAlert(std::string origin, AlertType type, AlertUrgency urgency,
                                 std::string text) {
  AlertDefinition a;
  a.id = Uuid::random();
  a.type = type;
  a.urgency = urgency;
  a.originService = std::move(origin);
  a.alertText = std::move(text);
  return a;
}

// The tests build their models from menuEnvironment() and alertEnvironment(), whose callbacks
// write into log_ and page_ and read shortcut_ and downloadStatus_ from the fixture. Those
// callbacks capture this, so a model must not outlive the test that made it.
class MenubarFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Work queued by an earlier test in the same process runs now, before this test's observers
    // are on the hub.
    drainMainQueue();
    hub_.addObserver(invoked_, invoked_->eventName());
    hub_.addObserver(menuClicked_, menuClicked_->eventName());
    // A random service name keeps the stored secrets of separate runs apart.
    std::random_device rd;
    service_ = "QuillfernTest-Menubar-" + std::to_string(rd());
    settings_.setString(UserManager::kApiBaseAddressKey, server_.baseURL() + "/");
    settings_.setString(UserManager::kSigningConstantKey, std::string(64, 'a'));
    // Without a session bus keychain_ stays null; session() and TearDown() both check for that.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) {
      keychain_ = std::make_unique<Keychain>(
          std::make_shared<platform::LibsecretStore>("org.quillfern.Secret"), settings_, service_);
    }
  }
  void TearDown() override {
    // Queued work may still refer to members, so it runs while they are alive.
    drainMainQueue();
    if (keychain_) keychain_->deleteKeychainItems();
  }

  // A session that is signed in from the start (address and key stored) or signed out.
  UserManager& session(bool signedIn) {
    // The address and the key are stored before the manager is constructed, so that it starts out
    // signed in. Passing false stores nothing and removes nothing: a test that calls this twice
    // clears the earlier address itself. Without a keychain the failure is recorded, but the call
    // still returns a manager.
    if (signedIn) {
      if (!keychain_) ADD_FAILURE() << "needs the session bus that test.sh starts";
      settings_.setString(UserManager::kEmailKey, "ada@example.com");
      if (keychain_)
        keychain_->saveToken(std::string_view("SESSION-1"), UserManager::kSessionKeyAccount);
    }
    UserManager::Config config;
    config.session = std::make_shared<CurlSession>();
    config.settings = settings_;
    config.keychain = keychain_.get();
    config.installIdentifier = [] { return std::string("TEST-ID"); };
    // Replaces and destroys the previous manager, so models built on that one must be gone by now.
    userManager_ = std::make_unique<UserManager>(std::move(config));
    return *userManager_;
  }

  MenubarModel::Environment menuEnvironment() {
    // Falls back to a signed-out session, which means a test that wants to be signed in calls
    // session(true) first.
    if (!userManager_) session(false);
    MenubarModel::Environment e;
    e.userManager = userManager_.get();
    e.settings = settings_;
    e.hub = &hub_;
    e.trackEvent = [this](std::string_view type, std::string_view text) {
      log_.push_back("track " + std::string(type) + " " + std::string(text));
    };
    e.openWindow = [this](const std::string& id) { log_.push_back("open " + id); };
    e.dismissWindow = [this](const std::string& id) { log_.push_back("dismiss " + id); };
    e.activateApplication = [this] { log_.push_back("activate"); };
    e.terminate = [this] { log_.push_back("terminate"); };
    e.setPageToNavigateTo = [this](std::optional<std::string> page) {
      // page_ keeps an absent page distinct from any text; the log spells it "(none)".
      page_ = std::move(page);
      log_.push_back("page " + page_.value_or("(none)"));
    };
    e.assistantShortcutText = [this] { return shortcut_; };
    return e;
  }

  MenubarAlertModel::Environment alertEnvironment() {
    MenubarAlertModel::Environment e;
    e.alertManager = alerts_.get();
    e.hub = &hub_;
    // Read at each call, so a test can start or end a download between two ticks.
    e.downloadStatusText = [this] { return downloadStatus_; };
    e.clickHandler = [this](const std::string& target) { log_.push_back("line " + target); };
    return e;
  }

  // The count is 0 for an alert stored but not yet seen, and -1 for one that is in no origin's
  // list.
  std::int64_t seenOf(const Uuid& id) const {
    for (const auto& [origin, list] : alerts_->alertObjects())
      for (const auto& a : list)
        if (a.id == id) return a.seen;
    return -1;
  }
  bool stored(const Uuid& id) const { return seenOf(id) >= 0; }

  // The order of the members matters: settings_ needs dir_, alerts_ takes the address of hub_, and
  // userManager_ holds a raw pointer to the keychain. Destruction runs backwards, so each user
  // goes before what it uses.
  TempDir dir_;
  UserData settings_{dir_ / "settings.json"};
  QuillfernNotificationCenter hub_;
  std::shared_ptr<AlertManager> alerts_ =
      AlertManager::create({&hub_, nullptr, nullptr, [](Task task) { task(); }});
  std::shared_ptr<EventReceiver<events::InvokeWindow>> invoked_ =
      makeEventReceiver<events::InvokeWindow>();
  std::shared_ptr<EventReceiver<events::MenuClick>> menuClicked_ =
      makeEventReceiver<events::MenuClick>();
  RecordingHttpServer server_;
  std::string service_;
  std::unique_ptr<Keychain> keychain_;
  std::unique_ptr<UserManager> userManager_;
  std::vector<std::string> log_;
  std::optional<std::string> page_ = std::string("assistant-window");
  std::string shortcut_ = "Super+Shift+K";
  std::string downloadStatus_;
};

}  // namespace quillfern::test
