/*
 * Runs posted closures on background threads, serially on the one thread of a TaskQueue or by
 * priority on the threads of a TaskPool. Each class guards its queues and flags with one mutex and
 * wakes sleepers through one condition variable. The worker loops take a task under the lock but
 * run it unlocked, so a task may itself post. Destroying a queue drains it, while destroying a
 * pool discards what has not started.
 */
#include "runtime/TaskQueue.h"

#include <cassert>

namespace quillfern {

TaskQueue::TaskQueue(std::string label) : label_(std::move(label)) {
  thread_ = std::thread([this] { run(); });
}

TaskQueue::~TaskQueue() {
  assert(!isCurrent());
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void TaskQueue::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  changed_.notify_all();
}

void TaskQueue::sync(const Task& task) {
  if (isCurrent()) {
    task();
    return;
  }
  std::mutex doneMutex;
  std::condition_variable doneCv;
  bool done = false;
  // The closure refers to this frame's locals, which works because the wait below returns only
  // once done is set. Notifying while doneMutex is held keeps doneCv alive until notify_all has
  // returned.
  post([&] {
    task();
    std::lock_guard lock(doneMutex);
    done = true;
    doneCv.notify_all();
  });
  std::unique_lock lock(doneMutex);
  doneCv.wait(lock, [&] { return done; });
}

void TaskQueue::waitIdle() {
  sync([] {});
}

bool TaskQueue::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

void TaskQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping, and everything posted has run
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    running_ = true;
    lock.unlock();
    if (task) task();
    task = nullptr;  // release captures outside the lock
    lock.lock();
    running_ = false;
  }
}

TaskPool::TaskPool(std::size_t threads) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& q : queues_) q.clear();
  }
  changed_.notify_all();
  for (auto& t : threads_) t.join();
}

void TaskPool::post(TaskPriority priority, Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queues_[static_cast<int>(priority)].push_back(std::move(task));
  }
  changed_.notify_all();
}

bool TaskPool::hasWork() const {
  for (const auto& q : queues_)
    if (!q.empty()) return true;
  return false;
}

void TaskPool::waitIdle() {
  std::unique_lock lock(mutex_);
  // Workers sleep on this same condition variable, so the notifications go to all: waking just one
  // thread could pick a waitIdle caller instead of a worker.
  changed_.wait(lock, [&] { return !hasWork() && running_ == 0; });
}

void TaskPool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || hasWork(); });
    if (stopping_) return;
    Task task;
    // The array runs from userInteractive at 0 to background at 3, so the first non-empty queue
    // holds the most urgent task.
    for (auto& q : queues_) {
      if (q.empty()) continue;
      task = std::move(q.front());
      q.pop_front();
      break;
    }
    // Counted under the same lock as the pop, so waitIdle cannot see empty queues and a zero count
    // while a task is in hand.
    ++running_;
    lock.unlock();
    if (task) task();
    task = nullptr;
    lock.lock();
    --running_;
    changed_.notify_all();
  }
}

TaskPool& globalTaskPool() {
  // Never destroyed: joining at exit would hang on a task that runs for the life of the
  // process (a loop that waits on the clock), so such tasks end with the process instead.
  static auto* pool = new TaskPool(4);
  return *pool;
}

}  // namespace quillfern
