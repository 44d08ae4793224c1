// How the application reacts to its receivers: arm once, and on the next accepted post a
// reaction is queued on the main thread. The receiver's fields are written on the posting
// thread; the reaction reads them when it runs, so it sees the latest payload, which may be
// that of a later post than the one that queued it.
//
// Three ways to go on after a change:
// - `Rearm::AtOnce`: armed again in the callback, on the posting thread, so every accepted
//   post queues one reaction (window requests, purges);
// - `Rearm::AfterReaction`: armed again when the reaction has run, so posts that arrive in
//   between are stored but queue nothing of their own (the menu click, the badge);
// - `Rearm::Never`: one reaction, then the loop ends (the rendered window's observers build
//   a new receiver when they go on).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "runtime/MainQueue.h"

namespace quillfern {

enum class Rearm { AtOnce, AfterReaction, Never };

// Calls `callback` once, on the posting thread, at the receiver's next change; arming again
// replaces an arming that has not fired yet.
template <class Receiver>
void armOnce(Receiver& receiver, std::function<void()> callback) {
  auto fired = std::make_shared<std::atomic<bool>>(false);
  receiver.onChange([fired, callback = std::move(callback)] {
    if (!fired->exchange(true)) callback();
  });
}

template <class Receiver>
void observe(const std::shared_ptr<Receiver>& receiver, Rearm rearm,
             std::function<void()> reaction) {
  // The receiver keeps its callback, so the callback holds the receiver only weakly.
  std::weak_ptr<Receiver> weak = receiver;
  armOnce(*receiver, [weak, rearm, reaction = std::move(reaction)] {
    if (rearm == Rearm::AtOnce) {
      // Armed before queuing, so a post racing with this one still queues its own reaction.
      if (auto r = weak.lock()) observe(r, rearm, reaction);
      postToMain(reaction);
      return;
    }
    postToMain([weak, rearm, reaction] {
      reaction();
      if (rearm != Rearm::AfterReaction) return;
      if (auto r = weak.lock()) observe(r, rearm, reaction);
    });
  });
}

}  // namespace quillfern
