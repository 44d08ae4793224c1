// The receivers that carry the end of a sign-in which does not come back as an address: the
// local-folder picker and the two interactive Microsoft sign-ins report through them that they
// are done. The account hub makes one of each, registers it for the life of the process and
// watches `stateChanged`, which flips at every accepted post; `selectionState` holds the last
// reported outcome (true until the first post).
#pragma once

#include <atomic>
#include <string>

#include "core/EventPayloads.h"

namespace quillfern {

template <class E>
class SignInFinishedReceiver : public EventReceiver<E> {
 public:
  SignInFinishedReceiver() : EventReceiver<E>(std::string(E::name)) {}

  bool selectionState() const { return selectionState_.load(); }

 protected:
  // The outcome is stored before the change is counted and announced.
  void store(const bool& value) override {
    EventReceiver<E>::store(value);
    selectionState_ = value;
  }

 private:
  std::atomic<bool> selectionState_{true};
};

// "local_path_selection": true when folders were chosen, false when the picker was cancelled.
using LocalPathSelectionEvent = SignInFinishedReceiver<events::LocalPathSelection>;
// "ms_auth_finished" and "teams_auth_finished": the interactive sign-in ended either way.
using MicrosoftAuthFinishedEvent = SignInFinishedReceiver<events::MsAuthFinished>;
using TeamsAuthFinishedEvent = SignInFinishedReceiver<events::TeamsAuthFinished>;

}  // namespace quillfern
