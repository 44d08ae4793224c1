// One unstructured asynchronous task of the question pipeline: its operation runs on a thread
// of its own (a question may block it for seconds in the follow-up check and for the whole
// of an answer, which would starve a small shared pool). The handle can ask the operation to
// stop and wait for its end; dropping the handle lets the task run on.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "runtime/TaskQueue.h"

namespace quillfern {

class SearchTask {
 public:
  using Operation = std::function<void(std::stop_token)>;

  // Asks the operation to stop; it sees this through its stop token only.
  void cancel();
  bool isCancelled() const;
  // Blocks until the operation has returned.
  void wait() const;
  bool isFinished() const;

  struct State;
  explicit SearchTask(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// Starts `operation` at once. The priority is accepted for the callers' sake; every task gets
// its own thread, so none waits behind another.
SearchTask launchSearchTask(std::optional<TaskPriority> priority, SearchTask::Operation operation);

}  // namespace quillfern
