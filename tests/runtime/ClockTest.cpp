/*
 * Checks timed waits and the switching of the current clock, letting no real time pass in the
 * manual clock tests beyond thread hand-over. Those waits run on a jthread while the test thread
 * polls waiters() until the wait has begun, then moves the time or requests a stop. It joins
 * before reading the result the waiter wrote.
 */
#include <gtest/gtest.h>

#include <thread>

#include "runtime/Clock.h"
#include "tests/fixtures/Eventually.h"

namespace quillfern {
namespace {

TEST(ManualClock, WaitReturnsOnlyOnceTimeReachesTheDeadline) {
  ManualClock clock(100.0);
  bool reached = false;
  // If the ASSERT below returns early, the jthread's destructor requests a stop and joins while
  // the captured locals still exist.
  std::jthread waiter([&](std::stop_token st) { reached = clock.waitUntil(130.0, st); });
  ASSERT_TRUE(test::eventually([&] { return clock.waiters() == 1; }));
  clock.advance(29.5);
  EXPECT_EQ(clock.waiters(), 1);  // 129.5 is still short of the deadline
  clock.advance(0.5);
  waiter.join();
  EXPECT_TRUE(reached);
  EXPECT_EQ(clock.nowSeconds(), 130);
}

TEST(ManualClock, StopEndsAWaitWithoutTheDeadline) {
  ManualClock clock(0.0);
  // Starts as true, so the false expected below must come from waitFor.
  bool reached = true;
  std::jthread waiter([&](std::stop_token st) { reached = clock.waitFor(30, st); });
  ASSERT_TRUE(test::eventually([&] { return clock.waiters() == 1; }));
  waiter.request_stop();
  waiter.join();
  EXPECT_FALSE(reached);
  EXPECT_EQ(clock.now(), 0.0);
}

TEST(ManualClock, NowSecondsTruncatesTowardsMinusInfinity) {
  ManualClock clock(12.9);
  EXPECT_EQ(clock.nowSeconds(), 12);
  // Rounding down gives -1 here, where a plain integer cast would give 0.
  clock.set(-0.5);
  EXPECT_EQ(clock.nowSeconds(), -1);
}

TEST(CurrentClock, ScopedClockInstallsAndRestores) {
  auto before = currentClock();
  auto manual = std::make_shared<ManualClock>(42.0);
  {
    ScopedClock scoped(manual);
    EXPECT_EQ(currentClock()->now(), 42.0);
  }
  EXPECT_EQ(currentClock(), before);
  EXPECT_GT(currentClock()->now(), 1.6e9);  // the system clock again
}

TEST(SystemClock, WaitForAPastDeadlineReturnsAtOnce) {
  SystemClock clock;
  std::stop_source never;
  EXPECT_TRUE(clock.waitUntil(clock.now() - 1, never.get_token()));
}

}  // namespace
}  // namespace quillfern
