// Background priority as the kernel sees it: the lowered thread alone, for good, and passed on
// to the threads it starts.
#include "runtime/BackgroundPriority.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace quillfern {
namespace {

struct Priority {
  int nice = 0;
  int policy = 0;
  bool operator==(const Priority&) const = default;
};

Priority ofThisThread() {
  return {getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), sched_getscheduler(0)};
}

// Runs `body` on a thread of its own, so that the test's thread keeps its priority.
Priority onOwnThread(const std::function<void()>& body) {
  Priority seen;
  std::thread([&] {
    body();
    seen = ofThisThread();
  }).join();
  return seen;
}

TEST(BackgroundPriority, LowersTheCallingThreadOnlyAndNeverRaisesOne) {
  const Priority before = ofThisThread();
  const struct {
    const char* name;
    int startNice;  // set before lowering; -1: left as it is
  } kCases[] = {
      {"a thread at the process's priority", -1},
      {"a thread lower already keeps its nice value", 15},
      {"a thread at exactly the background value", kBackgroundNice},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    bool lowered = false;
    bool background = false;
    const Priority seen = onOwnThread([&] {
      if (c.startNice >= 0) ASSERT_EQ(setpriority(PRIO_PROCESS, gettid(), c.startNice), 0);
      lowered = lowerThreadToBackground();
      background = threadIsBackground();
    });
    EXPECT_TRUE(lowered);
    EXPECT_TRUE(background);
    const int start = c.startNice >= 0 ? c.startNice : before.nice;
    EXPECT_EQ(seen, (Priority{std::max(start, kBackgroundNice), SCHED_BATCH}));
  }
  EXPECT_EQ(ofThisThread(), before);
}

TEST(BackgroundPriority, AThreadStartedByALoweredThreadIsBackgroundToo) {
  bool childBackground = false;
  Priority child;
  onOwnThread([&] {
    ASSERT_TRUE(lowerThreadToBackground());
    std::thread([&] {
      childBackground = threadIsBackground();
      child = ofThisThread();
    }).join();
  });
  EXPECT_TRUE(childBackground);
  EXPECT_EQ(child.policy, SCHED_BATCH);
  EXPECT_GE(child.nice, kBackgroundNice);
}

TEST(BackgroundPriority, TheIdlePolicyIsLowerAndStays) {
  const Priority seen = onOwnThread([] {
    const sched_param param{};
    ASSERT_EQ(sched_setscheduler(0, SCHED_IDLE, &param), 0);
    EXPECT_TRUE(lowerThreadToBackground());
  });
  EXPECT_EQ(seen.policy, SCHED_IDLE);
  EXPECT_GE(seen.nice, kBackgroundNice);
}

}  // namespace
}  // namespace quillfern
