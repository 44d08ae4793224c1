#include "runtime/MainQueue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace quillfern {
namespace {

struct MainQueueState {
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<MainTask> tasks;
  MainExecutor executor;
};

MainQueueState& state() {
  static auto* s = new MainQueueState;  // outlives every poster, including late threads at exit
  return *s;
}

}  // namespace

void postToMain(MainTask task) {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  if (s.executor) {
    auto executor = s.executor;
    lock.unlock();
    executor(std::move(task));
    return;
  }
  s.tasks.push_back(std::move(task));
  lock.unlock();
  s.posted.notify_all();
}

void bindMainQueue(MainExecutor executor) {
  static std::mutex binding;  // one hand-over at a time
  std::lock_guard bound(binding);
  auto& s = state();
  if (!executor) {
    std::lock_guard lock(s.mutex);
    s.executor = nullptr;
    return;
  }
  // The executor takes over only once nothing waits: until then later posts still queue up
  // behind the waiting tasks, and are handed over after them.
  for (;;) {
    std::deque<MainTask> waiting;
    {
      std::lock_guard lock(s.mutex);
      if (s.tasks.empty()) {
        s.executor = executor;
        return;
      }
      waiting.swap(s.tasks);
    }
    for (auto& task : waiting) executor(std::move(task));
  }
}

std::size_t drainMainQueue() {
  auto& s = state();
  std::size_t ran = 0;
  for (;;) {
    MainTask task;
    {
      std::lock_guard lock(s.mutex);
      if (s.tasks.empty()) return ran;
      task = std::move(s.tasks.front());
      s.tasks.pop_front();
    }
    if (task) task();
    ++ran;
  }
}

bool drainMainQueueUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto& s = state();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    MainTask task;
    {
      std::unique_lock lock(s.mutex);
      // Short slices: the condition may also come true on another thread without a post.
      const auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
      if (!s.posted.wait_until(lock, std::min(slice, deadline), [&] { return !s.tasks.empty(); })) {
        lock.unlock();
        if (std::chrono::steady_clock::now() >= deadline) return done();
        continue;
      }
      task = std::move(s.tasks.front());
      s.tasks.pop_front();
    }
    if (task) task();
  }
}

std::size_t pendingMainTasks() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.tasks.size();
}

}  // namespace quillfern
