#include "search/SearchTask.h"

#include <thread>

namespace quillfern {

struct SearchTask::State {
  std::stop_source stop;
  mutable std::mutex mutex;
  mutable std::condition_variable finishedChanged;
  bool finished = false;
};

void SearchTask::cancel() { state_->stop.request_stop(); }

bool SearchTask::isCancelled() const { return state_->stop.stop_requested(); }

void SearchTask::wait() const {
  std::unique_lock lock(state_->mutex);
  state_->finishedChanged.wait(lock, [&] { return state_->finished; });
}

bool SearchTask::isFinished() const {
  std::lock_guard lock(state_->mutex);
  return state_->finished;
}

SearchTask launchSearchTask(std::optional<TaskPriority>, SearchTask::Operation operation) {
  auto state = std::make_shared<SearchTask::State>();
  std::thread([state, operation = std::move(operation)] {
    // The operation must not let an exception out of its thread; this one belongs to our own
    // code, and a failure there is reported through the question's callbacks.
    operation(state->stop.get_token());
    {
      std::lock_guard lock(state->mutex);
      state->finished = true;
    }
    state->finishedChanged.notify_all();
  }).detach();
  return SearchTask(state);
}

}  // namespace quillfern
