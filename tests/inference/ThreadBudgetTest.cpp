// Thread counts from readings of the machine's load, on a clock the test moves.
#include <gtest/gtest.h>

#include <vector>

#include "inference/ThreadBudget.h"

namespace quillfern {
namespace {

TEST(ThreadBudget, HalfTheFreeCoresOfTheBusiestRecentReading) {
  // The expected count is half the free cores, rounded down and at least 1, taken from the busiest
  // reading in the window. Readings of 4, 1 and 0 busy out of 8 give (8 - 4) / 2 = 2. When the
  // reading of 6 is 1.5 seconds old, only the 2 counts: (8 - 2) / 2 = 3.
  const struct {
    const char* name;
    int cores;
    std::vector<std::pair<double, int>> readings;  // (seconds, others running), in order
    int threads;                                   // after the last reading
  } kCases[] = {
      {"quiet machine: half the cores", 8, {{0, 0}}, 4},
      {"some cores busy", 8, {{0, 3}}, 2},
      {"one core busy, an odd number free: rounded down", 8, {{0, 1}}, 3},
      {"two cores free: one thread", 8, {{0, 6}}, 1},
      {"every core busy: one thread", 8, {{0, 8}}, 1},
      {"more busy than cores: one thread", 8, {{0, 20}}, 1},
      {"a quiet moment among busy ones", 8, {{0, 4}, {0.3, 1}, {0.6, 0}}, 2},
      {"busy readings older than the window no longer count", 8, {{0, 6}, {1.5, 2}}, 3},
      {"a single core", 1, {{0, 0}}, 1},
      {"two cores, quiet", 2, {{0, 0}}, 1},
      {"an unreadable count reads as quiet", 4, {{0, -1}}, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::size_t at = 0;
    double now = 0;
    // Both callbacks read the test's variables by reference, so `at` and `now` have to be set
    // before each call of threads().
    ThreadBudget budget(
        [&] {
          return ThreadBudget::Load{c.cores, c.readings[at].second};
        },
        [&] { return now; });
    int threads = 0;
    for (at = 0; at < c.readings.size(); ++at) {
      now = c.readings[at].first;
      threads = budget.threads();
    }
    EXPECT_EQ(threads, c.threads);
  }
}

// Readings a tenth of a second apart, on 8 cores, and the count after the last.
struct ReadingsCase {
  const char* name;
  // Each reading is cores, others running, and how many of those others run at lowered priority.
  std::vector<ThreadBudget::Load> readings;
  bool userWaits;
  int threads;
};

// The count after `readings`, taken a tenth of a second apart.
int threadsAfter(const std::vector<ThreadBudget::Load>& readings, bool userWaits) {
  std::size_t at = 0;
  double now = 0;
  ThreadBudget budget([&] { return readings[at]; }, [&] { return now; });
  int threads = 0;
  for (at = 0; at < readings.size(); ++at) {
    // Computed from the index instead of added up, so rounding errors do not grow over a long
    // series.
    now = 0.1 * static_cast<double>(at);
    threads = budget.threads(userWaits);
  }
  return threads;
}

TEST(ThreadBudget, WhatTheUserWaitsForTakesTheCoresOfLoweredProcesses) {
  // For work the user waits for, lowered threads are taken off each reading before the busiest is
  // chosen: {8, 6, 6} leaves 0 and {8, 4, 0} leaves 4, so (8 - 4) / 2 = 2. Choosing the reading
  // with 6 first would give 4. In the last case the difference stops at 0, or the count would rise
  // above half the cores.
  const ReadingsCase kCases[] = {
      {"a crawl's parsers fill the cores: background work sees them", {{8, 8, 8}}, false, 1},
      {"the same for a question: the cores are free to it", {{8, 8, 8}}, true, 4},
      {"other people's work still counts", {{8, 8, 4}}, true, 2},
      {"the busiest reading of the window, less its lowered threads",
       {{8, 6, 6}, {8, 4, 0}},
       true,
       2},
      {"more lowered than running cannot free more than all", {{8, 2, 9}}, true, 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(threadsAfter(c.readings, c.userWaits), c.threads);
  }
}

// The same reading, a tenth of a second apart, for `seconds`.
std::vector<ThreadBudget::Load> steady(ThreadBudget::Load load, double seconds) {
  // One reading more than there are steps, so that the first and the last lie the full time apart:
  // 4 seconds take 41 readings, from 0.0 to 4.0.
  return std::vector<ThreadBudget::Load>(static_cast<std::size_t>(seconds * 10) + 1, load);
}

std::vector<ThreadBudget::Load> followedBy(std::vector<ThreadBudget::Load> first,
                                     const std::vector<ThreadBudget::Load>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(ThreadBudget, AMachineQuietForSecondsGivesItsFreeCoresButOne) {
  // After a long enough quiet stretch the count is the free cores less one: 8 - 3 - 1 = 4, where
  // halving would give 2. Quiet means at most half the cores busy; with 5 of 8 busy it stays at
  // half of 3, rounded down to 1. After the single busy reading only 2 seconds of quiet follow, so
  // the answer is half of 8 again.
  const ReadingsCase kCases[] = {
      {"quiet for the whole stretch", steady({8, 0, 0}, ThreadBudget::kCalmFor), false, 7},
      {"quiet, not yet for long enough: half", steady({8, 0, 0}, 2.5), false, 4},
      {"the crawl's own threads running beside", steady({8, 3, 0}, 4), false, 4},
      {"half the cores busy still counts as quiet", steady({8, 4, 0}, 4), false, 3},
      {"busier than half: halved", steady({8, 5, 0}, 10), false, 1},
      {"every core busy: one thread, however long", steady({8, 8, 0}, 10), false, 1},
      {"one busy reading starts the stretch again",
       followedBy(steady({8, 0, 0}, 4), followedBy({{8, 6, 0}}, steady({8, 0, 0}, 2))),
       false,
       4},
      {"busy with lowered threads: quiet only for what the user waits for",
       steady({8, 8, 8}, 4),
       true,
       7},
      {"the same for background work", steady({8, 8, 8}, 4), false, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(threadsAfter(c.readings, c.userWaits), c.threads);
  }
}

TEST(ThreadBudget, AGapInTheReadingsEndsTheQuietStretch) {
  double now = 0;
  ThreadBudget budget([] { return ThreadBudget::Load{8, 0, 0}; }, [&] { return now; });
  // The margin of 0.05 makes up for the rounding in the repeated additions of 0.1, so the readings
  // surely cover the whole stretch.
  for (; now <= ThreadBudget::kCalmFor + 0.05; now += 0.1) budget.threads();
  EXPECT_EQ(budget.threads(), 7);
  now += 60;  // nothing decoded for a minute: what the load did meanwhile is unknown
  // The load still reads as quiet, yet the count falls back to half of 8, because the stretch has
  // to be built up anew.
  EXPECT_EQ(budget.threads(), 4);
}

TEST(ThreadBudget, SystemLoadIsWithinTheMachine) {
  // Reads the real machine, whose load differs from run to run, so only bounds can be checked.
  // Lowered threads are a part of the others running and cannot outnumber them.
  const auto load = ThreadBudget::systemLoad();
  EXPECT_GE(load.cores, 1);
  EXPECT_GE(load.othersRunning, 0);
  EXPECT_GE(load.loweredRunning, 0);
  EXPECT_LE(load.loweredRunning, load.othersRunning);
  const int threads = ThreadBudget().threads();
  EXPECT_GE(threads, 1);
  EXPECT_LE(threads, load.cores);
}

}  // namespace
}  // namespace quillfern
