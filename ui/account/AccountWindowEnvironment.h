// What the account window and its panes work with: the account hub, the stored list of linked
// accounts, the event hub, the settings they read, and the two seams tests replace (the road
// back to the main thread and the pause between posted source removals).
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/ServiceRegistry.h"
#include "runtime/Analytics.h"
#include "runtime/MainQueue.h"
#include "runtime/QuillfernNotificationCenter.h"
#include "runtime/UserData.h"
#include "sync/AuthHandler.h"

namespace quillfern {

struct AccountWindowEnvironment {
  using Sleeper = std::function<void(std::chrono::milliseconds)>;

  std::shared_ptr<AuthHandler> authHandler;    // the shared account hub
  ServiceRegistry* registry = nullptr;         // null: the shared registry
  QuillfernNotificationCenter* hub = nullptr;  // null: the shared event hub
  Analytics* analytics = nullptr;              // null: the shared analytics
  UserData* settings = nullptr;                // null: the standard settings
  MainExecutor toMain;                         // empty: postToMain
  Sleeper sleep;                               // empty: the calling thread sleeps

  // The same with every empty member filled in.
  AccountWindowEnvironment resolved() const;
  void runOnMain(MainTask task) const;
};

}  // namespace quillfern
