/*
 * Runs a provider's passes and removals through one gate and reports their state as alerts. A pass
 * holds the gate while it crawls, and a removal deletes under its own hold. Alerts are raised
 * through the alert raiser and withdrawn by clear events on the hub, matched by type and by the
 * provider or account they were raised for.
 */
#include "sync/ProviderBase.h"

#include "core/EventPayloads.h"
#include "sync/NewAccountAuthCallbackObserver.h"

namespace quillfern {

ProviderBase::ProviderBase(std::string provider, Environment environment)
    : provider_(std::move(provider)),
      hub_(environment.hub ? environment.hub : &QuillfernNotificationCenter::shared()),
      alerts_(environment.alerts ? environment.alerts : &AlertRaiser::shared()),
      clock_(environment.clock),
      syncCrawler_(environment.settings ? *environment.settings : UserData(), environment.clock) {
  // The wait outlives the provider, so its callback must not capture `this`: it holds the state
  // weakly and shares the clock.
  std::weak_ptr<State> weak = state_;
  std::shared_ptr<Clock> clock = clock_;
  awaitNewAccountAuthCallback(*hub_, [weak, clock] {
    if (auto state = weak.lock())
      state->lastNewAccountAddTime = (clock ? *clock : *currentClock()).nowSeconds();
  });
}

void ProviderBase::crawl() {
  // The pass lasts as long as this variable, so it must stay in scope until `crawlPass` returns; a
  // removal waits for it.
  auto pass = gate_.beginPass();
  if (!pass) return;
  crawlPass();
}

void ProviderBase::pauseWithNotice(std::int64_t expires) {
  // False when already paused, which keeps a second pause from raising the notice again.
  if (!gate_.pause()) return;
  alerts_->raiseServiceAlert(provider_, kPausedText, AlertType::wip, AlertUrgency::informational,
                             expires);
}

void ProviderBase::pauseCrawling() { pauseWithNotice(0); }

void ProviderBase::resumeCrawling() {
  if (!gate_.resume()) return;
  postEvent<events::ClearAlerts>(*hub_, AlertClear{AlertType::wip, provider_});
}

void ProviderBase::removeSource(const Uuid&, std::int64_t) {}
void ProviderBase::completeSDKAuthorization(const std::string&, AuthorizationCompletion) {}
void ProviderBase::completeAuthorization(const std::string&, AuthorizationCompletion) {}

// The callbacks capture `this`, so the reports must not be used after the provider is gone.
FetchLoop::Reports ProviderBase::fetchReports(std::function<void(const std::string&)> log) {
  FetchLoop::Reports reports;
  reports.itemsWaiting = [this](const std::string& account, bool waiting) {
    // Only the end of waiting matters here; the connector raises the alert itself when an item
    // first fails.
    if (waiting) return;
    for (const auto type : {AlertType::networkError, AlertType::readFailure})
      postEvent<events::ClearAlerts>(*hub_, AlertClear{type, account});
  };
  reports.storeRefusing = [this, log = std::move(log)](const std::string& account, bool refusing) {
    if (refusing) {
      if (log) log(provider_ + ": the store refused an item's rows; crawling waits and retries");
      alerts_->raiseServiceAlert(account, kStoreRefusedText, AlertType::readFailure,
                                 AlertUrgency::medium, 0);
    } else {
      postEvent<events::ClearAlerts>(*hub_, AlertClear{AlertType::readFailure, account});
    }
  };
  return reports;
}

ProviderBase::PassToken ProviderBase::readPassToken(Keychain& keychain,
                                                    const std::string& accountID) {
  auto read = keychain.readTextToken(accountID);
  // Two levels of absence: an empty outer result means the keyring gave no answer, an empty inner
  // one that it answered and holds no token. Only the second says anything about the account.
  if (!read) {
    alerts_->keyringUnreachable();
    return {std::nullopt, true};
  }
  alerts_->keyringAnswered();
  if (!*read)
    alerts_->raiseServiceAlert(accountID, kTokenMissingText + provider_,
                               AlertType::permissionError, AlertUrgency::informational, 0);
  return {std::move(*read), false};
}

void ProviderBase::beginAccountPass() { state_->crawlStartTime = clock().nowSeconds(); }

bool ProviderBase::newAccountArrived() const {
  // Compares whole seconds strictly: with a pass begun at 100, a sign-in at 101 counts as new and
  // one at 100 does not.
  return state_->lastNewAccountAddTime.load() > state_->crawlStartTime.load();
}

void ProviderBase::removeWhilePaused(const std::function<void()>& deleteStored) {
  auto hold = gate_.holdForRemoval();
  if (deleteStored) deleteStored();
  // `release` is true only if this removal set the pause, so a pause that was there before keeps
  // both its effect and its notice.
  if (hold.release()) postEvent<events::ClearAlerts>(*hub_, AlertClear{AlertType::wip, provider_});
}

}  // namespace quillfern
