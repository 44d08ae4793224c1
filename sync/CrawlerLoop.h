// The crawler loop: one long-lived thread that, every 30 seconds on the runtime clock, does the
// periodic upkeep (the first-run reminder, the daily usage event, alert expiry, releasing an
// idle chat model) and then, unless the user paused crawling (a pause lapses after 7200
// seconds) or the network is down, lets every provider with linked accounts crawl, one after
// the other, on this thread. A cycle starts 30 seconds after the previous one ended.
//
// Requests to unlink an account or a source and to pause or resume arrive as events; they are
// served on a serial queue of the loop's own, in the order they were posted, beside a running
// crawl (the providers' pause makes a removal wait for the pass to let go).
//
// What the application shell uses: make one with the hub, the alert table and the indexing
// handler, `start()` it once launching has finished, and destroy it (or `stop()`) when the
// application terminates; a stop during the wait ends the loop without another cycle.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "core/ServiceRegistry.h"
#include "inference/LLModelHandler.h"
#include "runtime/Analytics.h"
#include "runtime/Clock.h"
#include "runtime/NetworkMonitor.h"
#include "runtime/QuillfernNotificationCenter.h"
#include "runtime/TaskQueue.h"
#include "runtime/UserData.h"
#include "sync/AlertManager.h"
#include "sync/AuthHandler.h"
#include "sync/CrawlerReceivers.h"

namespace quillfern {

class CrawlerLoop {
 public:
  static constexpr double kCycleSeconds = 30;
  static constexpr double kFirstRunReminder = 6'220'800;  // 72 days
  static constexpr std::int64_t kChatModelIdle = 600;
  static constexpr double kPauseLapse = 7200;

  struct Options {
    QuillfernNotificationCenter* hub = nullptr;  // null: the shared hub
    ServiceRegistry* registry = nullptr;         // null: the shared registry
    Analytics* analytics = nullptr;              // null: the shared analytics
    std::shared_ptr<Clock> clock;                // null: the current clock at each read
    std::optional<UserData> settings;            // absent: the standard settings
    // Where reachability comes from; null: the system's links and routes.
    std::unique_ptr<NetworkMonitor::PathSource> pathSource;
  };

  // Any of the three may be null: without the hub nothing is ever crawled and no request is
  // served; without the others their upkeep step is left out.
  CrawlerLoop(std::shared_ptr<AuthHandler> authHandler, std::shared_ptr<AlertManager> alertManager,
              std::shared_ptr<LLModelHandler> llModelHandler, Options options);
  // Stops the loop and waits for it, and for the requests still queued.
  ~CrawlerLoop();
  CrawlerLoop(const CrawlerLoop&) = delete;
  CrawlerLoop& operator=(const CrawlerLoop&) = delete;

  // Arms the receivers and starts the thread; once.
  void start();
  // Ends the loop at its wait, or after the cycle under way.
  void stop();

  // One cycle's work, on the calling thread.
  void runCycle();
  // False while a user pause is in force. Ends a pause older than 7200 seconds, and then says
  // so through `endedPause`.
  bool isCrawlingAllowed(bool* endedPause = nullptr);

  // Cycles finished so far; `waitForCycles` blocks until at least `count` have (tests).
  std::int64_t cycles() const;
  void waitForCycles(std::int64_t count) const;
  // Blocks until every request posted so far has been served.
  void waitForRequests() { controlQueue_.waitIdle(); }

  bool isNetworkAvailable() const { return monitor_->isNetworkAvailable(); }

 private:
  void run(std::stop_token stop);
  void armReceivers();
  double now() const;

  std::shared_ptr<AuthHandler> authHandler_;
  std::shared_ptr<AlertManager> alertManager_;
  std::shared_ptr<LLModelHandler> llModelHandler_;
  QuillfernNotificationCenter* hub_;
  ServiceRegistry* registry_;
  Analytics* analytics_;
  std::shared_ptr<Clock> clock_;
  UserData settings_;
  std::unique_ptr<NetworkMonitor> monitor_;

  // What the receivers' callbacks reach; cut off when the loop goes, since the receivers stay
  // registered on the hub.
  struct Link {
    std::mutex mutex;
    CrawlerLoop* loop = nullptr;
  };
  std::shared_ptr<Link> link_ = std::make_shared<Link>();

  std::shared_ptr<ServiceDeletionObserver> serviceDeletionObserver_;
  std::shared_ptr<SourceDeletionObserver> sourceDeletionObserver_;
  std::shared_ptr<PauseEventObserver> pauseEventObserver_;
  TaskQueue controlQueue_{"CrawlerControl"};

  mutable std::mutex cyclesMutex_;
  mutable std::condition_variable cyclesChanged_;
  std::int64_t cycles_ = 0;
  std::jthread thread_;
};

}  // namespace quillfern
