// The receivers of the crawler's control events: unlinking an account ("service_deletion", a
// Service), unlinking one source of it ("source_deletion", the Service and the source's
// position in its list) and pausing or resuming crawling ("pause_crawling", true to pause).
//
// Each keeps every payload it accepted until its owner takes them, in the order they were
// posted: two removals posted before the first is served are both served, each with its own
// account.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/EventPayloads.h"

namespace quillfern {

template <class E>
class QueuedEventReceiver : public EventReceiver<E> {
 public:
  using Payload = typename E::Payload;

  QueuedEventReceiver() : EventReceiver<E>(std::string(E::name)) {}

  // The payloads accepted since the last call, oldest first.
  std::vector<Payload> take() {
    std::lock_guard lock(pendingMutex_);
    return std::exchange(pending_, {});
  }

 protected:
  // Runs under the base receiver's lock, before its change callback.
  void store(const Payload& value) override {
    EventReceiver<E>::store(value);
    std::lock_guard lock(pendingMutex_);
    pending_.push_back(value);
  }

 private:
  std::mutex pendingMutex_;
  std::vector<Payload> pending_;
};

using ServiceDeletionObserver = QueuedEventReceiver<events::ServiceDeletion>;
using SourceDeletionObserver = QueuedEventReceiver<events::SourceDeletion>;
using PauseEventObserver = QueuedEventReceiver<events::PauseCrawling>;

}  // namespace quillfern
