// Watches the kernel's links and routes over an rtnetlink socket on a thread of its own and
// reports, after the first full dump and after every later link or route update, whether a
// usable default route exists (NetlinkRouteTable decides).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace quillfern::platform {

class NetlinkWatcher {
 public:
  // Runs on the watcher's thread, once per update, also when the answer did not change.
  using Callback = std::function<void(bool usable)>;

  // Opens the socket and starts the thread; fails when rtnetlink cannot be opened.
  static std::expected<std::unique_ptr<NetlinkWatcher>, std::string> start(Callback callback);

  // Stops and joins the thread; no callback runs after it returns.
  ~NetlinkWatcher();
  NetlinkWatcher(const NetlinkWatcher&) = delete;
  NetlinkWatcher& operator=(const NetlinkWatcher&) = delete;

 private:
  NetlinkWatcher(int socket, int wakeup, Callback callback);
  void run();

  int socket_;
  int wakeup_;  // eventfd that ends the thread
  Callback callback_;
  std::thread thread_;
};

}  // namespace quillfern::platform
