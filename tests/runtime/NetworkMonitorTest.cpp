/*
 * Drives NetworkMonitor through a hand-operated source and watches what it posts to a notification
 * center and when its own flag changes. Updates go from the source's callback to the monitor's
 * queue, then to the observers, and only then into the flag. Delivery runs on another thread, so
 * the observers guard their records with a mutex and the tests wait with time limits instead of
 * reading at once. One last test uses the real netlink source.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/NetworkMonitor.h"
#include "tests/fixtures/Eventually.h"

namespace quillfern {
namespace {

// Collects the payloads of "network_connectivity".
class Recorder : public QuillfernObserver {
 public:
  void handleEvent(const std::string& name, const std::any& payload) override {
    std::lock_guard lock(mutex_);
    if (name == NetworkMonitor::kEventName) {
      // The pointer form of any_cast gives null for another type instead of throwing, so a payload
      // that is not a bool is recorded as false.
      const bool* value = std::any_cast<bool>(&payload);
      values_.push_back(value != nullptr && *value);
      // Asks the monitor in the middle of the delivery, which reveals whether the flag is stored
      // before or after the post.
      seenBefore_.push_back(monitor_ != nullptr && monitor_->isNetworkAvailable());
    }
    changed_.notify_all();
  }
  bool waitFor(size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping, so events that arrived before this call count too.
    // False means ten seconds passed without enough of them.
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
  // Set by a test before its first push, because deliveries read it on another thread. While it is
  // null, seenBefore_ records false.
  const NetworkMonitor* monitor_ = nullptr;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> values_;
  std::vector<bool> seenBefore_;
};

// A source the test drives by hand; `gone` is set when the monitor lets it go.
class ManualSource : public NetworkMonitor::PathSource {
 public:
  // Both pointers are borrowed from the test, so their targets must outlive this source.
  explicit ManualSource(std::function<void(bool)>* sink, std::atomic<bool>* gone = nullptr)
      : sink_(sink), gone_(gone) {}
  ~ManualSource() override {
    if (gone_ != nullptr) *gone_ = true;
  }
  // Hands the monitor's callback to the test's own variable, which is why the test can still call
  // it after this source is destroyed.
  void start(std::function<void(bool)> update) override { *sink_ = std::move(update); }

 private:
  std::function<void(bool)>* sink_;
  std::atomic<bool>* gone_;
};

// Holds the monitor's queue inside the first delivery until the test opens it.
class GatedRecorder : public QuillfernObserver {
 public:
  void handleEvent(const std::string&, const std::any& payload) override {
    std::unique_lock lock(mutex_);
    values_.push_back(std::any_cast<bool>(payload));
    changed_.notify_all();
    // Waiting gives up the mutex, so waitForFirst, values and open can run while the delivery is
    // held. Once open_ is true later deliveries pass straight through, and the limit of 30 seconds
    // keeps a failing test from hanging.
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; });
  }
  bool waitForFirst() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !values_.empty(); });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  std::vector<bool> values() {
    std::lock_guard lock(mutex_);
    return values_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  std::vector<bool> values_;
};

TEST(NetworkMonitor, PostsEveryUpdateThenStoresIt) {
  QuillfernNotificationCenter hub;
  auto recorder = std::make_shared<Recorder>();
  hub.addObserver(recorder, NetworkMonitor::kEventName);
  std::function<void(bool)> push;
  NetworkMonitor monitor(std::make_unique<ManualSource>(&push), hub);
  // The recorder is registered before the monitor exists, so the link is made here, ahead of the
  // first push.
  recorder->monitor_ = &monitor;
  EXPECT_TRUE(monitor.isNetworkAvailable());  // before any update

  // Relies on start having run by the time the constructor returned; calling an empty
  // std::function would throw.
  push(false);
  ASSERT_TRUE(recorder->waitFor(1));
  // Repeats the same value on purpose: an unchanged state is posted again, not folded into the
  // previous one.
  push(false);
  push(true);
  ASSERT_TRUE(recorder->waitFor(3));
  EXPECT_EQ(recorder->values(), (std::vector<bool>{false, false, true}));
  // During each post the flag still held the value before it.
  EXPECT_EQ(recorder->seenBefore(), (std::vector<bool>{true, false, false}));
  // The recorder can wake the test before the monitor has stored the last value, so the flag is
  // polled.
  EXPECT_TRUE(test::eventually([&] { return monitor.isNetworkAvailable(); }));
}

TEST(NetworkMonitor, WithoutReceiversTheFlagStillFollows) {
  QuillfernNotificationCenter hub;
  std::function<void(bool)> push;
  NetworkMonitor monitor(std::make_unique<ManualSource>(&push), hub);
  push(false);
  EXPECT_TRUE(test::eventually([&] { return !monitor.isNetworkAvailable(); }));
}

TEST(NetworkMonitor, UpdatesAfterTheMonitorIsGoneAreIgnored) {
  QuillfernNotificationCenter hub;
  auto recorder = std::make_shared<GatedRecorder>();
  hub.addObserver(recorder, NetworkMonitor::kEventName);
  std::function<void(bool)> push;
  std::atomic<bool> sourceGone{false};
  auto monitor =
      std::make_unique<NetworkMonitor>(std::make_unique<ManualSource>(&push, &sourceGone), hub);
  // One delivery holds the queue; the next update waits behind it.
  push(false);
  ASSERT_TRUE(recorder->waitForFirst());
  push(true);
  // The monitor goes while that update is still queued; its queue is gone once this joins.
  std::thread destroyer([&] { monitor.reset(); });
  // Waits until destruction has reached the source before the gate opens. Opening earlier could
  // let the queued true go out while the monitor was still whole.
  ASSERT_TRUE(test::eventually([&] { return sourceGone.load(); }));
  recorder->open();
  destroyer.join();
  // Just the delivery that was already under way is seen; the queued true was dropped.
  EXPECT_EQ(recorder->values(), std::vector<bool>{false});
  // An update reported after the monitor is gone reaches nobody either.
  push(true);
  EXPECT_EQ(recorder->values(), std::vector<bool>{false});
}

TEST(NetworkMonitor, LiveNetlinkPostsConnectivity) {
  QuillfernNotificationCenter hub;
  auto recorder = std::make_shared<Recorder>();
  hub.addObserver(recorder, NetworkMonitor::kEventName);
  NetworkMonitor monitor(NetworkMonitor::netlinkSource(), hub);
  // Checks that some update arrives and not its value, which depends on the machine running the
  // test.
  EXPECT_TRUE(recorder->waitFor(1)) << "no update from rtnetlink";
}

}  // namespace
}  // namespace quillfern
