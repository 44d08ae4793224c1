/*
 * Keeps a standing wait on sign-in events by registering the next receiver from inside the
 * callback of the last.
 */
#include "sync/NewAccountAuthCallbackObserver.h"

#include <atomic>

namespace quillfern {

void awaitNewAccountAuthCallback(QuillfernNotificationCenter& hub, std::function<void()> stamp) {
  auto receiver = std::make_shared<NewAccountAuthCallbackObserver>();
  auto fired = std::make_shared<std::atomic<bool>>(false);
  receiver->onChange([&hub, stamp, fired] {
    // Spent receivers stay on the hub and hear later events; without this, each would arm another
    // wait and their number would double per event.
    if (fired->exchange(true)) return;  // one observation per receiver
    if (stamp) stamp();
    awaitNewAccountAuthCallback(hub, stamp);
  });
  hub.addObserver(receiver, receiver->eventName());
}

}  // namespace quillfern
