// "Run this on the main thread." Core code posts work here and never touches the UI toolkit:
// the application binds the queue to its event loop at start-up, and tests leave it unbound
// and drain the queued tasks themselves on the test thread.
//
// Ordering: tasks run one at a time, in the order they were posted (FIFO), whichever thread
// posted them.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace quillfern {

using MainTask = std::function<void()>;
// Hands a task to the real main loop (for instance a queued invocation on the application).
using MainExecutor = std::function<void(MainTask)>;

// Safe from any thread. Unbound, the task waits in the queue until someone drains it.
void postToMain(MainTask task);

// Sends every later post to `executor`; tasks already waiting are handed over first, in order.
// An empty executor unbinds (later posts queue up again).
void bindMainQueue(MainExecutor executor);

// Test side of an unbound queue. Runs queued tasks on the calling thread, including tasks that
// they post in turn, until the queue is empty; returns how many ran.
std::size_t drainMainQueue();

// Runs queued tasks as they arrive until `done()` holds (checked before and after each task),
// or until `timeout` passes with nothing making it hold; returns whether it holds. The
// time-out only bounds a failing test: it is not a time rule.
bool drainMainQueueUntil(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

// How many tasks wait in the unbound queue.
std::size_t pendingMainTasks();

}  // namespace quillfern
