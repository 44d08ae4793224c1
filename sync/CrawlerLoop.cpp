/*
 * Two paths lead to the `AuthHandler`. The loop thread waits, does its upkeep, weighs the pause
 * setting and the network, and then crawls; the hub's events go through receiver callbacks onto
 * `controlQueue_`, so an unlink or a pause need not wait for the cycle to end. The callbacks reach
 * the loop only through `link_`, which the destructor clears after joining the thread and before
 * draining the queue.
 */
#include "sync/CrawlerLoop.h"

#include "core/EventPayloads.h"
#include "runtime/BackgroundPriority.h"

namespace quillfern {

// The hub, registry and analytics are kept as plain pointers, so the ones handed in must outlive
// the loop.
CrawlerLoop::CrawlerLoop(std::shared_ptr<AuthHandler> authHandler,
                         std::shared_ptr<AlertManager> alertManager,
                         std::shared_ptr<LLModelHandler> llModelHandler, Options options)
    : authHandler_(std::move(authHandler)),
      alertManager_(std::move(alertManager)),
      llModelHandler_(std::move(llModelHandler)),
      hub_(options.hub ? options.hub : &QuillfernNotificationCenter::shared()),
      registry_(options.registry ? options.registry : &ServiceRegistry::shared()),
      analytics_(options.analytics ? options.analytics : &Analytics::shared()),
      clock_(std::move(options.clock)),
      settings_(options.settings ? *options.settings : UserData()) {
  auto source =
      options.pathSource ? std::move(options.pathSource) : NetworkMonitor::netlinkSource();
  monitor_ = std::make_unique<NetworkMonitor>(std::move(source), *hub_);
  link_->loop = this;
}

CrawlerLoop::~CrawlerLoop() {
  stop();
  {
    // Taking this mutex waits for a callback that is just posting; once `loop` is null no further
    // request can enter the queue, so the wait below covers the last of them.
    std::lock_guard lock(link_->mutex);
    link_->loop = nullptr;
  }
  controlQueue_.waitIdle();
}

double CrawlerLoop::now() const { return (clock_ ? *clock_ : *currentClock()).now(); }

void CrawlerLoop::start() {
  if (thread_.joinable()) return;
  if (authHandler_) armReceivers();
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void CrawlerLoop::stop() {
  if (!thread_.joinable()) return;
  // The stop token also ends the clock's wait. The join means that `stop` must not be called on
  // the loop's own thread.
  thread_.request_stop();
  thread_.join();
}

void CrawlerLoop::armReceivers() {
  serviceDeletionObserver_ = std::make_shared<ServiceDeletionObserver>();
  sourceDeletionObserver_ = std::make_shared<SourceDeletionObserver>();
  pauseEventObserver_ = std::make_shared<PauseEventObserver>();
  hub_->addObserver(serviceDeletionObserver_, serviceDeletionObserver_->eventName());
  hub_->addObserver(sourceDeletionObserver_, sourceDeletionObserver_->eventName());
  hub_->addObserver(pauseEventObserver_, pauseEventObserver_->eventName());

  // Every payload is taken at its post and served by a work item of its own, in post order.
  std::weak_ptr<Link> weak = link_;
  auto serve = [weak](auto&& work) {
    auto link = weak.lock();
    if (!link) return;
    // Held across the post, so that the loop cannot be destroyed between the check and the use of
    // its queue.
    std::lock_guard lock(link->mutex);
    if (link->loop) link->loop->controlQueue_.post(std::forward<decltype(work)>(work));
  };
  std::weak_ptr<AuthHandler> weakHub = authHandler_;
  serviceDeletionObserver_->onChange(
      [serve, weakHub, receiver = std::weak_ptr(serviceDeletionObserver_)] {
        auto r = receiver.lock();
        if (!r) return;
        for (auto service : r->take()) {
          serve([weakHub, service] {
            if (auto hub = weakHub.lock()) hub->unlinkService(service.id, service.serviceCode);
          });
        }
      });
  sourceDeletionObserver_->onChange(
      [serve, weakHub, receiver = std::weak_ptr(sourceDeletionObserver_)] {
        auto r = receiver.lock();
        if (!r) return;
        for (auto [service, position] : r->take()) {
          serve([weakHub, service, position] {
            auto hub = weakHub.lock();
            if (!hub) return;
            // The event names the source by its position in the account's list; the provider
            // wants the source's own number.
            if (auto source = hub->sourceIdentifier(service, position))
              hub->unlinkSource(service.id, service.serviceCode, *source);
          });
        }
      });
  pauseEventObserver_->onChange([serve, weakHub, receiver = std::weak_ptr(pauseEventObserver_)] {
    auto r = receiver.lock();
    if (!r) return;
    for (bool pause : r->take()) {
      serve([weakHub, pause] {
        auto hub = weakHub.lock();
        if (!hub) return;
        if (pause) {
          hub->pauseConfiguredProviders();
        } else {
          hub->resumeConfiguredProviders();
        }
      });
    }
  });
}

void CrawlerLoop::run(std::stop_token stop) {
  // Crawling is what the user does not wait for: the parser threads a pass starts follow this
  // thread, and their parser processes are lowered as they start.
  lowerThreadToBackground();
  Clock& clock = clock_ ? *clock_ : *currentClock();
  while (!stop.stop_requested()) {
    // Waiting comes first, so the first cycle runs 30 seconds after the start.
    if (!clock.waitFor(kCycleSeconds, stop)) return;  // stopped during the wait
    runCycle();
    {
      std::lock_guard lock(cyclesMutex_);
      ++cycles_;
    }
    cyclesChanged_.notify_all();
  }
}

bool CrawlerLoop::isCrawlingAllowed(bool* endedPause) {
  if (endedPause) *endedPause = false;
  if (!settings_.getBool("crawlingPaused").value_or(false)) return true;
  // With neither form of the setting present the pause counts from 0, and it lapses as soon as the
  // clock reads more than 7200.
  double pausedAt = 0;
  if (auto seconds = settings_.getDouble("crawlPauseTime")) {
    pausedAt = *seconds;
  } else if (auto whole = settings_.getInt("crawlPauseTime")) {
    pausedAt = static_cast<double>(*whole);
  }
  // A pause begun at 1000 still holds at 8200, where the difference is exactly 7200, and lapses
  // after that.
  if (now() - pausedAt <= kPauseLapse) return false;
  settings_.setBool("crawlingPaused", false);
  if (endedPause) *endedPause = true;
  return true;
}

void CrawlerLoop::runCycle() {
  if (registry_->loadServices().empty()) {
    const double shown = settings_.getDouble("nuxShownTime").value_or(0);
    if (now() - shown > kFirstRunReminder)
      postEvent<events::InvokeWindow>(*hub_, std::string("nux-window"));
  }
  analytics_->trackDailyActive(Analytics::kLastAgentLoggedKey, "appActive");
  if (alertManager_) alertManager_->expireAlerts();
  if (llModelHandler_) {
    const std::int64_t lastUse = llModelHandler_->releaseTimer();
    const auto nowSeconds = static_cast<std::int64_t>(now());
    // A timer of 0 means that nothing is to be released. With a last use at 5000 the model is kept
    // at 5600 and released at 5601; setting the timer to 0 then keeps later cycles from repeating
    // the release.
    if (lastUse > 0 && nowSeconds - lastUse > kChatModelIdle) {
      if (auto models = llModelHandler_->sharedLLMContext()) models->releaseInferenceModel();
      llModelHandler_->setReleaseTimer(0);
    }
  }
  if (!authHandler_) return;
  bool endedPause = false;
  const bool allowed = isCrawlingAllowed(&endedPause);
  // Clearing the setting does not lift the pause that the providers keep themselves, so they are
  // resumed before the crawl. This happens even without a network, because the lapse is reported
  // only in the cycle that finds it.
  if (endedPause) authHandler_->resumeConfiguredProviders();
  if (allowed && monitor_->isNetworkAvailable()) {
    authHandler_->crawlConfiguredProviders();
    authHandler_->refreshRecentEntries();
  }
}

std::int64_t CrawlerLoop::cycles() const {
  std::lock_guard lock(cyclesMutex_);
  return cycles_;
}

void CrawlerLoop::waitForCycles(std::int64_t count) const {
  std::unique_lock lock(cyclesMutex_);
  // The count is compared before sleeping, so cycles already finished are included. If the loop
  // stops short of `count`, this does not return.
  cyclesChanged_.wait(lock, [&] { return cycles_ >= count; });
}

}  // namespace quillfern
