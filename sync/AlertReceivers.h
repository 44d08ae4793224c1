// The receivers of the alert events. Each keeps the last payload it accepted and a counter of
// accepted posts, readable together in one step, so that its owner can tell whether a post
// arrived after the payload it last applied.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/EventPayloads.h"

namespace quillfern {

template <class E>
class LatestEventReceiver : public EventReceiver<E> {
 public:
  using Payload = typename E::Payload;
  struct Snapshot {
    std::int64_t stateChanged = 0;  // accepted posts so far
    std::optional<Payload> payload;
  };

  LatestEventReceiver() : EventReceiver<E>(std::string(E::name)) {}

  Snapshot snapshot() const {
    std::lock_guard lock(latestMutex_);
    return latest_;
  }

 protected:
  // Runs under the base receiver's lock, before its change callback.
  void store(const Payload& value) override {
    EventReceiver<E>::store(value);
    std::lock_guard lock(latestMutex_);
    latest_.payload = value;
    ++latest_.stateChanged;
  }

 private:
  mutable std::mutex latestMutex_;
  Snapshot latest_;
};

// "new_alert" with an AlertDefinition.
using AlertCreateNotificationObserver = LatestEventReceiver<events::NewAlert>;
// "clear_alerts" with an AlertClear.
using AlertClearNotificationObserver = LatestEventReceiver<events::ClearAlerts>;
// "alert_created" with a text: views that list alerts reload on each change.
using AlertCreationResponseObserver = LatestEventReceiver<events::AlertCreated>;

}  // namespace quillfern
