#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "runtime/NetworkMonitor.h"

namespace quillfern {
namespace {

// Collects the payloads of "network_connectivity".
class Recorder : public QuillfernObserver {
 public:
  void handleEvent(const std::string& name, const std::any& payload) override {
    std::lock_guard lock(mutex_);
    if (name == NetworkMonitor::kEventName) {
      const bool* value = std::any_cast<bool>(&payload);
      values_.push_back(value != nullptr && *value);
      seenBefore_.push_back(monitor_ != nullptr && monitor_->isNetworkAvailable());
    }
    changed_.notify_all();
  }
  bool waitFor(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return values_.size() >= count; });
  }
  std::vector<bool> values() {
    std::lock_guard lock(mutex_);
    return values_;
  }
  std::vector<bool> seenBefore() {
    std::lock_guard lock(mutex_);
    return seenBefore_;
  }
  const NetworkMonitor* monitor_ = nullptr;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> values_;
  std::vector<bool> seenBefore_;
};

// A source the test drives by hand.
class ManualSource : public NetworkMonitor::PathSource {
 public:
  explicit ManualSource(std::function<void(bool)>* sink) : sink_(sink) {}
  void start(std::function<void(bool)> update) override { *sink_ = std::move(update); }

 private:
  std::function<void(bool)>* sink_;
};

TEST(NetworkMonitor, PostsEveryUpdateThenStoresIt) {
  QuillfernNotificationCenter hub;
  auto recorder = std::make_shared<Recorder>();
  hub.addObserver(recorder, NetworkMonitor::kEventName);
  std::function<void(bool)> push;
  NetworkMonitor monitor(std::make_unique<ManualSource>(&push), hub);
  recorder->monitor_ = &monitor;
  EXPECT_TRUE(monitor.isNetworkAvailable());  // before any update

  push(false);
  ASSERT_TRUE(recorder->waitFor(1));
  push(false);
  push(true);
  ASSERT_TRUE(recorder->waitFor(3));
  EXPECT_EQ(recorder->values(), (std::vector<bool>{false, false, true}));
  // During each post the flag still held the value before it.
  EXPECT_EQ(recorder->seenBefore(), (std::vector<bool>{true, false, false}));
  for (int i = 0; i < 100 && !monitor.isNetworkAvailable(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(monitor.isNetworkAvailable());
}

TEST(NetworkMonitor, WithoutReceiversTheFlagStillFollows) {
  QuillfernNotificationCenter hub;
  std::function<void(bool)> push;
  NetworkMonitor monitor(std::make_unique<ManualSource>(&push), hub);
  push(false);
  for (int i = 0; i < 200 && monitor.isNetworkAvailable(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(monitor.isNetworkAvailable());
}

TEST(NetworkMonitor, UpdatesAfterTheMonitorIsGoneAreIgnored) {
  QuillfernNotificationCenter hub;
  auto recorder = std::make_shared<Recorder>();
  hub.addObserver(recorder, NetworkMonitor::kEventName);
  std::function<void(bool)> push;
  { NetworkMonitor monitor(std::make_unique<ManualSource>(&push), hub); }
  push(true);
  EXPECT_TRUE(recorder->values().empty());
}

TEST(NetworkMonitor, LiveNetlinkPostsConnectivity) {
  QuillfernNotificationCenter hub;
  auto recorder = std::make_shared<Recorder>();
  hub.addObserver(recorder, NetworkMonitor::kEventName);
  NetworkMonitor monitor(NetworkMonitor::netlinkSource(), hub);
  EXPECT_TRUE(recorder->waitFor(1)) << "no update from rtnetlink";
}

}  // namespace
}  // namespace quillfern
