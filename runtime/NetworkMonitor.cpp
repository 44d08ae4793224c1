#include "runtime/NetworkMonitor.h"

#include "platform/NetlinkWatcher.h"

namespace quillfern {
namespace {

class NetlinkSource : public NetworkMonitor::PathSource {
 public:
  void start(std::function<void(bool)> update) override {
    auto watcher = platform::NetlinkWatcher::start(std::move(update));
    // Without rtnetlink (a sandbox without it) the monitor keeps saying available, which is
    // what it says before any update anyway.
    if (watcher) watcher_ = std::move(*watcher);
  }

 private:
  std::unique_ptr<platform::NetlinkWatcher> watcher_;
};

}  // namespace

std::unique_ptr<NetworkMonitor::PathSource> NetworkMonitor::netlinkSource() {
  return std::make_unique<NetlinkSource>();
}

NetworkMonitor::NetworkMonitor()
    : NetworkMonitor(netlinkSource(), QuillfernNotificationCenter::shared()) {}

NetworkMonitor::NetworkMonitor(std::unique_ptr<PathSource> source, QuillfernNotificationCenter& hub)
    : state_(std::make_shared<State>()), source_(std::move(source)) {
  state_->hub = &hub;
  // The updates reach the monitor's own serial queue; they hold the shared state, not the
  // monitor, so an update that outlives the monitor finds `alive` false and does nothing.
  source_->start([state = state_, queue = &netMonitorQueue_](bool satisfied) {
    if (!state->alive) return;
    queue->post([state, satisfied] {
      if (!state->alive) return;
      // Receivers learn the new value from the payload: the flag changes after the post.
      state->hub->post(kEventName, satisfied);
      state->available = satisfied;
    });
  });
}

NetworkMonitor::~NetworkMonitor() {
  state_->alive = false;
  source_.reset();  // joins the watcher: no update arrives after this
}

}  // namespace quillfern
