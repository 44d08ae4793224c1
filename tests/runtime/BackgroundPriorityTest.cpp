// Background priority as the kernel sees it: a background thread alone, for good, passed on
// to the threads it starts, with its weight kept; a background process lowered in weight too.
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "runtime/BackgroundPriority.h"

extern char** environ;

namespace quillfern {
namespace {

struct Priority {
  int nice = 0;
  int policy = 0;
  bool operator==(const Priority&) const = default;
};

Priority ofThread(pid_t id) {
  return {getpriority(PRIO_PROCESS, static_cast<id_t>(id)), sched_getscheduler(id)};
}

// Runs `body` on a thread of its own, so that the test's thread keeps its priority.
Priority onOwnThread(const std::function<void()>& body) {
  Priority seen;
  std::thread([&] {
    body();
    seen = ofThread(gettid());
  }).join();
  return seen;
}

TEST(BackgroundPriority, ABackgroundThreadTakesTheBatchPolicyAloneAndKeepsItsWeight) {
  const Priority before = ofThread(gettid());
  bool lowered = false;
  bool background = false;
  bool childBackground = false;
  Priority child;
  const Priority seen = onOwnThread([&] {
    lowered = lowerThreadToBackground();
    background = threadIsBackground();
    std::thread([&] {
      childBackground = threadIsBackground();
      child = ofThread(gettid());
    }).join();
  });
  EXPECT_TRUE(lowered);
  EXPECT_TRUE(background);
  EXPECT_EQ(seen, (Priority{before.nice, SCHED_BATCH}));
  EXPECT_TRUE(childBackground);
  EXPECT_EQ(child, seen);
  EXPECT_EQ(ofThread(gettid()), before);
  EXPECT_FALSE(threadIsBackground());
}

TEST(BackgroundPriority, TheIdlePolicyIsLowerAndStays) {
  const Priority seen = onOwnThread([] {
    const sched_param param{};
    ASSERT_EQ(sched_setscheduler(0, SCHED_IDLE, &param), 0);
    EXPECT_TRUE(lowerThreadToBackground());
    EXPECT_TRUE(threadIsBackground());
  });
  EXPECT_EQ(seen.policy, SCHED_IDLE);
}

pid_t shell(const char* script) {
  char sh[] = "sh";
  char flag[] = "-c";
  std::string text = script;
  char* argv[] = {sh, flag, text.data(), nullptr};
  pid_t pid = 0;
  return posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

// A process that waits for its end, as a parser process waits for a file.
pid_t sleeper() { return shell("exec sleep 30"); }

// A process that computes for as long as it lives, as a parser process does on a file.
pid_t spinner() { return shell("while :; do :; done"); }

TEST(BackgroundPriority, ABackgroundProcessIsLoweredInWeightAndNeverRaised) {
  const int own = getpriority(PRIO_PROCESS, 0);
  const struct {
    const char* name;
    int startNice;  // set before lowering; -1: as it started
  } kCases[] = {
      {"a process at our priority", -1},
      {"a process lower already keeps its nice value", 15},
      {"a process at exactly the background value", kBackgroundNice},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const pid_t pid = sleeper();
    ASSERT_GT(pid, 0);
    if (c.startNice >= 0) {
      ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(pid), c.startNice), 0);
    }
    EXPECT_TRUE(lowerProcessToBackground(pid));
    const int start = c.startNice >= 0 ? c.startNice : own;
    EXPECT_EQ(ofThread(pid), (Priority{std::max(start, kBackgroundNice), SCHED_BATCH}));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), own);
  EXPECT_FALSE(lowerProcessToBackground(0));
}

}  // namespace
}  // namespace quillfern

namespace quillfern {
namespace {

// Waits until `pid` sleeps (a started shell runs until its sleep begins).
void waitUntilAsleep(pid_t pid) {
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  for (;;) {
    std::ifstream in(stat);
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    if (close != std::string::npos && line.compare(close + 1, 3, " S ") == 0) return;
    std::this_thread::yield();
  }
}

TEST(BackgroundPriority, OnlyLoweredChildrenThatRunCount) {
  const int before = loweredThreadsRunning();
  const pid_t waiting = sleeper();
  const pid_t computing = spinner();
  const pid_t notLowered = spinner();
  ASSERT_GT(waiting, 0);
  ASSERT_GT(computing, 0);
  ASSERT_GT(notLowered, 0);
  ASSERT_TRUE(lowerProcessToBackground(waiting));
  ASSERT_TRUE(lowerProcessToBackground(computing));
  waitUntilAsleep(waiting);
  // The spinning one is runnable whenever it is read (on a processor or waiting for one); the
  // sleeping one and the one at our own priority are not counted.
  EXPECT_EQ(loweredThreadsRunning(), before + 1);
  for (pid_t pid : {waiting, computing, notLowered}) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // Gone, and forgotten.
  EXPECT_EQ(loweredThreadsRunning(), before);
}

}  // namespace
}  // namespace quillfern
