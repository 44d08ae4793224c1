/*
 * Exercises the two ways work is handed between threads: a process-wide main queue that is drained
 * by hand or bound to a handler, and worker threads behind TaskQueue, TaskPool and the global
 * pool. Main-queue tests drain first because tasks left by an earlier test would otherwise run
 * among their own. Worker tests post closures that record into locals, then wait for idle,
 * destruction or a future before reading the results, since the closures refer to those locals.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/MainQueue.h"
#include "runtime/TaskQueue.h"
#include "tests/fixtures/Eventually.h"

namespace quillfern {
namespace {

TEST(MainQueue, DrainRunsTasksInPostOrderIncludingTasksPostedWhileDraining) {
  drainMainQueue();
  std::vector<int> order;
  postToMain([&] {
    order.push_back(1);
    postToMain([&] { order.push_back(3); });
  });
  postToMain([&] { order.push_back(2); });
  // The task that pushes 3 is posted only when the first one runs, so two are pending here while
  // the drain below reports three.
  EXPECT_EQ(pendingMainTasks(), 2u);
  EXPECT_EQ(drainMainQueue(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(MainQueue, DrainUntilWaitsForPostsFromOtherThreads) {
  drainMainQueue();
  // Both the task that writes this and the predicate that reads it run on the draining thread, so
  // it needs no lock. A default id equals no running thread and serves as the not-yet-run mark.
  std::thread::id ranOn;
  std::jthread worker([&] { postToMain([&] { ranOn = std::this_thread::get_id(); }); });
  EXPECT_TRUE(drainMainQueueUntil([&] { return ranOn != std::thread::id(); }));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(MainQueue, DrainUntilGivesUpWhenNothingComes) {
  drainMainQueue();
  EXPECT_FALSE(drainMainQueueUntil([] { return false; }, std::chrono::milliseconds(20)));
}

TEST(MainQueue, BindingHandsOverWaitingTasksFirstThenLaterOnes) {
  drainMainQueue();
  std::vector<int> order;
  std::vector<MainTask> handed;
  postToMain([&] { order.push_back(1); });
  // The handler only stores the tasks. Running them afterwards shows that their order was settled
  // at hand-over, with the waiting task ahead of the one posted once bound.
  bindMainQueue([&](MainTask t) { handed.push_back(std::move(t)); });
  postToMain([&] { order.push_back(2); });
  // An empty handler unbinds the queue. It must happen before the test returns, because the
  // handler refers to a local vector.
  bindMainQueue({});
  EXPECT_EQ(pendingMainTasks(), 0u);
  for (auto& t : handed) t();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  postToMain([] {});
  EXPECT_EQ(pendingMainTasks(), 1u);  // unbound again: queued
  // Leaves the shared queue empty for whichever test runs next.
  drainMainQueue();
}

// A post from another thread while the waiting tasks are being handed over goes after them.
TEST(MainQueue, APostDuringTheHandOverComesAfterTheWaitingTasks) {
  drainMainQueue();
  std::vector<std::string> order;
  // The late post may reach the handler on the poster's thread, so the list is guarded.
  std::mutex handedMutex;
  std::vector<MainTask> handed;
  for (const char* name : {"w1", "w2", "w3"}) postToMain([&, name] { order.push_back(name); });
  std::atomic<bool> latePosted{false};
  std::jthread poster;
  bool first = true;
  bindMainQueue([&](MainTask t) {
    {
      std::lock_guard lock(handedMutex);
      handed.push_back(std::move(t));
    }
    // exchange returns the old value, so only the first call goes on to start the poster; later
    // calls just store their task.
    if (!std::exchange(first, false)) return;
    // In the middle of the hand-over, another thread posts.
    poster = std::jthread([&] {
      postToMain([&] { order.push_back("late"); });
      latePosted = true;
    });
    // latePosted is set after postToMain returns, so a post that blocked until the hand-over ended
    // would fail here, as this handler is itself holding the hand-over up.
    EXPECT_TRUE(test::eventually([&] { return latePosted.load(); }));
  });
  // Joining makes sure the poster is finished with the queue before the handler is taken away.
  poster.join();
  bindMainQueue({});
  EXPECT_EQ(pendingMainTasks(), 0u);
  for (auto& t : handed) t();
  EXPECT_EQ(order, (std::vector<std::string>{"w1", "w2", "w3", "late"}));
}

TEST(TaskQueue, RunsTasksOneAtATimeInFifoOrderOnItsOwnThread) {
  TaskQueue queue("test.serial");
  std::vector<int> order;
  std::atomic<int> inside{0};
  bool overlapped = false;
  // Posts from one thread keep their order; tasks never overlap.
  for (int i = 0; i < 200; ++i)
    queue.post([&, i] {
      // fetch_add returns the count before the addition, so anything but 0 means another task is
      // still inside. The plain bool and the vector rely on the tasks being serial and on waitIdle
      // before they are read.
      if (inside.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      EXPECT_TRUE(queue.isCurrent());
      inside.fetch_sub(1);
    });
  queue.waitIdle();
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(queue.isCurrent());
}

TEST(TaskQueue, SyncFromInsideTheQueueRunsInPlace) {
  TaskQueue queue("test.reentrant");
  int value = 0;
  // The inner call is made on the queue's own thread. Queueing it and waiting would deadlock, as
  // that thread is busy with the outer task.
  queue.sync([&] { queue.sync([&] { value = 7; }); });
  EXPECT_EQ(value, 7);
}

TEST(TaskQueue, DestructorRunsWhatIsStillQueued) {
  std::atomic<int> ran{0};
  {
    // The inner scope ends with tasks possibly still queued; the destructor has to run them all
    // before it returns, while the counter outside is still alive.
    TaskQueue queue("test.drain");
    for (int i = 0; i < 50; ++i) queue.post([&] { ran.fetch_add(1); });
  }
  EXPECT_EQ(ran.load(), 50);
}

TEST(TaskPool, HigherPriorityStartsFirstAndFifoWithinAPriority) {
  TaskPool pool(1);
  std::mutex m;
  std::vector<std::string> order;
  std::mutex gate;
  gate.lock();
  // Hold the only thread so that everything below is queued before anything starts.
  pool.post(TaskPriority::userInteractive, [&] { std::lock_guard g(gate); });
  auto record = [&](std::string s) {
    return [&, s] {
      std::lock_guard lock(m);
      order.push_back(s);
    };
  };
  pool.post(TaskPriority::background, record("bg1"));
  pool.post(TaskPriority::utility, record("ut1"));
  pool.post(TaskPriority::background, record("bg2"));
  pool.post(TaskPriority::userInitiated, record("ui1"));
  pool.post(TaskPriority::utility, record("ut2"));
  gate.unlock();
  pool.waitIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"ui1", "ut1", "ut2", "bg1", "bg2"}));
}

TEST(TaskPool, RunsTasksOnSeveralThreadsAtOnce) {
  TaskPool pool(3);
  std::atomic<int> arrived{0};
  std::atomic<bool> release{false};
  for (int i = 0; i < 3; ++i)
    pool.post(TaskPriority::utility, [&] {
      arrived.fetch_add(1);
      (void)test::eventually([&] { return release.load(); });
    });
  // All three are running together: none can finish before the release.
  EXPECT_TRUE(test::eventually([&] { return arrived.load() == 3; }));
  release = true;
  pool.waitIdle();
}

}  // namespace
}  // namespace quillfern

namespace quillfern {
namespace {

TEST(TaskPool, GlobalPoolRunsPostedWorkOffTheCallingThread) {
  std::promise<std::thread::id> ran;
  postGlobal(TaskPriority::utility, [&] { ran.set_value(std::this_thread::get_id()); });
  // The future holds the id even if the task has already finished by now.
  auto future = ran.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(future.get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace quillfern
