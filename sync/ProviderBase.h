// The part that every provider shares: its name, the pause with its "Service paused" notice,
// the crawl pass behind the pause, the new-account wait, its due-rule record, and the removal
// procedure. A provider derives from this and writes its own pass (`crawlPass`), sign-in and
// deletions. Its crawl-state rows take the statuses of CrawlStatus (kPending, kIndexed, ...).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/CrawlStatus.h"
#include "runtime/Clock.h"
#include "runtime/Keychain.h"
#include "runtime/QuillfernNotificationCenter.h"
#include "runtime/UserData.h"
#include "sync/AlertRaiser.h"
#include "sync/CrawlGate.h"
#include "sync/FetchLoop.h"
#include "sync/ProviderApi.h"
#include "sync/SyncCrawler.h"

namespace quillfern {

class ProviderBase : public ProviderApi, public CrawlStatus {
 public:
  // Where a provider meets the rest of the process; null members take the shared ones.
  struct Environment {
    QuillfernNotificationCenter* hub = nullptr;
    AlertRaiser* alerts = nullptr;
    std::shared_ptr<Clock> clock;  // null: the current clock at each read
    std::optional<UserData> settings;
  };

  static constexpr const char* kPausedText = "Service paused";
  // Followed by the provider's name.
  static constexpr const char* kTokenMissingText = "Sign-in needed: no token in the keyring for ";
  static constexpr const char* kStoreRefusedText =
      "Indexed text could not be saved (the disk may be full); crawling will try again";

  std::string providerName() const override { return provider_; }
  // Runs `crawlPass` unless paused or a removal is under way.
  void crawl() final;
  void pauseCrawling() override;
  void resumeCrawling() override;
  // Providers without per-source data, or without one of these sign-ins, keep these: they do
  // nothing and call no completion.
  void removeSource(const Uuid& accountID, std::int64_t sourceID) override;
  void completeSDKAuthorization(const std::string& token,
                                AuthorizationCompletion completion) override;
  void completeAuthorization(const std::string& redirectURL,
                             AuthorizationCompletion completion) override;

  void shutDown() override { gate_.shutDown(); }
  // Providers that seal pieces take the new key.
  void useContentKey(const ContentKey&) override {}

  bool isPaused() const { return gate_.isPaused(); }
  SyncCrawler& syncCrawler() { return syncCrawler_; }
  // Seconds since 1970 of the last sign-in answer of any account; 0 before the first.
  std::int64_t lastNewAccountAddTime() const { return state_->lastNewAccountAddTime.load(); }
  // When the current account's pass began; 0 before the first.
  std::int64_t crawlStartTime() const { return state_->crawlStartTime.load(); }

 protected:
  // Starts the new-account wait on the hub.
  ProviderBase(std::string provider, Environment environment);

  // One pass over the accounts; called with the pass held.
  virtual void crawlPass() = 0;

  // What a pass checks before each account and between items (and its requests while they
  // wait): the pause, a removal, or the application quitting.
  bool shouldStop() const { return gate_.shouldStop(); }
  bool shuttingDown() const { return gate_.isShutDown(); }
  int removalsUnderWay() const { return gate_.removalsUnderWay(); }
  // Call when an account's pass begins.
  void beginAccountPass();
  // True when an account was signed in after the current account's pass began.
  bool newAccountArrived() const;

  // Sets the pause and raises the notice with the given lifetime (0: until resumed).
  void pauseWithNotice(std::int64_t expires);
  // The removal procedure: stops new passes, waits for the running one to let go, runs
  // `deleteStored`, and lifts the pause if the removal set it (withdrawing the notice).
  // Must not be called from the provider's own pass.
  void removeWhilePaused(const std::function<void()>& deleteStored);

  // The fetch loop's reports as this provider's alerts on the account. The connector raises
  // the alert of an item's first fault of the moment (and none for later ones while items
  // wait, see FetchLoop::hasWaitingItems); it is withdrawn once the last waiting item is
  // through. A store that refuses writes raises one alert (kStoreRefusedText), with a line
  // through `log`, withdrawn once an item goes through again.
  FetchLoop::Reports fetchReports(std::function<void(const std::string& line)> log);

  // An account's token as its pass reads it from the keychain.
  struct PassToken {
    std::optional<std::string> token;  // set: the account can be crawled with it
    bool keyringAway = false;          // the keyring did not answer: no account can be read
  };
  // With no usable token the account must be signed in again: the permission alert says so
  // (once it recurs, see AlertRaiser). A keyring that does not answer says nothing about the
  // account: the keyring alert instead, withdrawn by the first read that succeeds.
  PassToken readPassToken(Keychain& keychain, const std::string& accountID);

  QuillfernNotificationCenter& hub() const { return *hub_; }
  AlertRaiser& alerts() const { return *alerts_; }
  Clock& clock() const { return clock_ ? *clock_ : *currentClock(); }

 private:
  // Shared with the new-account wait, which outlives the provider.
  struct State {
    std::atomic<std::int64_t> lastNewAccountAddTime{0};
    std::atomic<std::int64_t> crawlStartTime{0};
  };

  const std::string provider_;
  QuillfernNotificationCenter* hub_;
  AlertRaiser* alerts_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  CrawlGate gate_;
  SyncCrawler syncCrawler_;
};

}  // namespace quillfern
