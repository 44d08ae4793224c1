// The receivers of the alert events. The receivers of "new_alert" and "clear_alerts" hand every
// payload they accept to their owner, on the posting thread and before the post returns. A
// receiver that kept only its latest payload lost every alert that a later one superseded
// before the owner looked, and two receivers watched apart lost the order between an alert and
// its clear; handing each payload over at once keeps both.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/EventPayloads.h"

namespace quillfern {

// A receiver of `E` made without arguments, under the event's own name.
template <class E>
class NamedEventReceiver : public EventReceiver<E> {
 public:
  NamedEventReceiver() : EventReceiver<E>(std::string(E::name)) {}
};

// Keeps the last payload it accepted and a counter of accepted posts, readable together in one
// step, so that its owner can tell whether a post arrived after the payload it last read.
template <class E>
class LatestEventReceiver : public NamedEventReceiver<E> {
 public:
  using Payload = typename E::Payload;
  struct Snapshot {
    std::int64_t stateChanged = 0;  // accepted posts so far
    std::optional<Payload> payload;
  };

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

// Keeps the last payload and the counter as every receiver does, and also calls its sink with
// each accepted payload, once per post, on the posting thread. Two posts of which one returns
// before the other starts reach the sink in that order.
template <class E>
class EveryPayloadReceiver : public NamedEventReceiver<E> {
 public:
  using Payload = typename E::Payload;
  using Sink = std::function<void(const Payload&)>;

  // Replaces the sink. It runs outside the receiver's lock, so it may read the receiver or post.
  void deliverTo(Sink sink) {
    std::lock_guard lock(sinkMutex_);
    sink_ = std::move(sink);
  }

  void handleEvent(const std::string& name, const std::any& payload) override {
    EventReceiver<E>::handleEvent(name, payload);
    if (name != this->eventName()) return;
    const Payload* value = std::any_cast<Payload>(&payload);  // null for no or another payload
    if (value == nullptr) return;
    Sink sink;
    {
      std::lock_guard lock(sinkMutex_);
      sink = sink_;
    }
    if (sink) sink(*value);
  }

 private:
  std::mutex sinkMutex_;
  Sink sink_;
};

// "new_alert" with an AlertDefinition.
using AlertCreateNotificationObserver = EveryPayloadReceiver<events::NewAlert>;
// "clear_alerts" with an AlertClear.
using AlertClearNotificationObserver = EveryPayloadReceiver<events::ClearAlerts>;
// "alert_created" with a text: views that list alerts reload on each change and read the
// table itself, so the latest signal is enough.
using AlertCreationResponseObserver = LatestEventReceiver<events::AlertCreated>;

}  // namespace quillfern
