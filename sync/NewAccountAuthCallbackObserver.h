// The receiver of "new_account_auth_callback" (a sign-in answer arrived) and the wait that every
// provider keeps on it, so that a running crawl pass makes way for a newly linked account.
//
// The wait is one-shot and re-armed with a fresh receiver after each event, as the providers
// have always done it; since the hub never drops receivers, each event leaves one more
// registered receiver per provider, of which only the newest is watched.
#pragma once

#include <functional>
#include <memory>

#include "core/EventPayloads.h"

namespace quillfern {

// `stateChanged` counts the events (`changeCount`); `accountSource` is the last payload.
class NewAccountAuthCallbackObserver : public EventReceiver<events::NewAccountAuthCallback> {
 public:
  NewAccountAuthCallbackObserver()
      : EventReceiver<events::NewAccountAuthCallback>(
            std::string(events::NewAccountAuthCallback::name)) {}

  std::int64_t stateChanged() const { return changeCount(); }
  std::int64_t accountSource() const { return payload(); }
};

// Registers a new receiver on `hub` and calls `stamp` at the next event, on the posting thread
// during the post; then waits again the same way. `stamp` is kept for the life of the process,
// so it must hold its provider weakly.
void awaitNewAccountAuthCallback(QuillfernNotificationCenter& hub, std::function<void()> stamp);

}  // namespace quillfern
