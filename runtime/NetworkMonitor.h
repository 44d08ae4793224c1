// Reachability for background work that needs the network. Each owner (the crawler loop, the
// model downloader) keeps its own monitor and reads `isNetworkAvailable` before each pass; every
// path update is also posted on the event hub as "network_connectivity" with the new Boolean.
// Until the first update arrives the monitor says available, so an owner that asks at once
// proceeds as if online.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "runtime/QuillfernNotificationCenter.h"
#include "runtime/TaskQueue.h"

namespace quillfern {

class NetworkMonitor {
 public:
  // Where path updates come from; the real one watches rtnetlink.
  class PathSource {
   public:
    virtual ~PathSource() = default;
    // Calls `update` (on any thread) with whether the path is usable, for every update, until
    // the source is destroyed.
    virtual void start(std::function<void(bool satisfied)> update) = 0;
  };

  static constexpr const char* kEventName = "network_connectivity";

  // Watches the system's links and routes and posts on the shared hub.
  NetworkMonitor();
  NetworkMonitor(std::unique_ptr<PathSource> source, QuillfernNotificationCenter& hub);
  // Stops the source; updates still queued are dropped.
  ~NetworkMonitor();
  NetworkMonitor(const NetworkMonitor&) = delete;
  NetworkMonitor& operator=(const NetworkMonitor&) = delete;

  bool isNetworkAvailable() const { return state_->available.load(); }

  // The source that watches rtnetlink (reports nothing when the socket cannot be opened).
  static std::unique_ptr<PathSource> netlinkSource();

 private:
  struct State {
    std::atomic<bool> available{true};
    std::atomic<bool> alive{true};
    QuillfernNotificationCenter* hub = nullptr;
  };

  std::shared_ptr<State> state_;
  TaskQueue netMonitorQueue_{"NetworkMonitor"};
  std::unique_ptr<PathSource> source_;
};

}  // namespace quillfern
