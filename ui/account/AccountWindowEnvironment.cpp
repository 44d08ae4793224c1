/*
 * Fills the empty members of an environment with the shared services, working on a copy so the
 * original keeps its gaps. The account hub has no default and may stay null.
 */
#include "ui/account/AccountWindowEnvironment.h"

#include <thread>

namespace quillfern {

AccountWindowEnvironment AccountWindowEnvironment::resolved() const {
  AccountWindowEnvironment env = *this;
  if (!env.registry) env.registry = &ServiceRegistry::shared();
  if (!env.hub) env.hub = &QuillfernNotificationCenter::shared();
  if (!env.analytics) env.analytics = &Analytics::shared();
  if (!env.settings) env.settings = &UserData::shared();
  if (!env.toMain) env.toMain = [](MainTask task) { postToMain(std::move(task)); };
  if (!env.sleep) env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return env;
}

// Works on an unresolved environment too, where toMain may be empty.
void AccountWindowEnvironment::runOnMain(MainTask task) const {
  if (toMain) {
    toMain(std::move(task));
  } else {
    postToMain(std::move(task));
  }
}

}  // namespace quillfern
