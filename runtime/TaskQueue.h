// Background work. A `TaskQueue` is a serial queue with a thread of its own: an object that
// lives on one queue needs no lock for its state. `TaskPool` is a small pool of threads for
// independent work, picked by priority.
//
// Ordering guarantee: the tasks of one `TaskQueue` run one at a time, in the order they were
// posted (FIFO), each finishing before the next starts. Within one priority of a `TaskPool`
// tasks start in FIFO order; a higher priority starts first; tasks on different threads of the
// pool overlap.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillfern {

using Task = std::function<void()>;

class TaskQueue {
 public:
  explicit TaskQueue(std::string label);
  // Runs what is still queued, then joins the thread. Must not run on the queue itself.
  ~TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  const std::string& label() const { return label_; }

  // Safe from any thread, also from a task of this queue.
  void post(Task task);

  // Posts `task` and blocks until it has run. Called from a task of this very queue it runs
  // the task at once instead of deadlocking.
  void sync(const Task& task);

  // Blocks until every task posted before the call has run.
  void waitIdle();

  // True on this queue's thread.
  bool isCurrent() const;

 private:
  void run();

  std::string label_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Task> tasks_;
  bool running_ = false;  // a task is executing now
  bool stopping_ = false;
  std::thread thread_;
};

// Orders the tasks of one pool and nothing more: the pool's threads all run at the process's
// own priority, since a thread lowered in the kernel cannot be raised again for the next task.
// Threads that do background work for good lower themselves (runtime/BackgroundPriority.h).
enum class TaskPriority { userInteractive = 0, userInitiated = 1, utility = 2, background = 3 };

class TaskPool {
 public:
  explicit TaskPool(std::size_t threads);
  // Lets running tasks finish, drops tasks that have not started, joins the threads.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void post(TaskPriority priority, Task task);

  // Blocks until no task is queued or running.
  void waitIdle();

 private:
  void run();
  bool hasWork() const;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Task> queues_[4];  // indexed by TaskPriority
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The process-wide pool (four threads), in place of the system's global queues. It lives as
// long as the process; work that runs for the whole life of the process belongs on a
// `TaskQueue` of its own rather than on a pool thread.
TaskPool& globalTaskPool();
inline void postGlobal(TaskPriority priority, Task task) {
  globalTaskPool().post(priority, std::move(task));
}

}  // namespace quillfern
