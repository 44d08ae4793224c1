/*
 * Provides a real and a hand-moved clock, and the process-wide slot that hands one out. Waiters on
 * the manual clock sleep until set or advance signals them, while the system clock waits in slices
 * and rereads the time. Whoever took a clock from the slot keeps that one after a replacement.
 */
#include "runtime/Clock.h"

#include <chrono>
#include <cmath>

namespace quillfern {

// Rounds down before 1970 too: -0.5 gives -1, where a plain cast would give 0.
std::int64_t Clock::nowSeconds() const { return static_cast<std::int64_t>(std::floor(now())); }

double SystemClock::now() const {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

bool SystemClock::waitUntil(double deadline, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  while (!stop.stop_requested()) {
    const double left = deadline - now();
    if (left <= 0) return true;
    // Wake at least once a minute so a wall-clock jump is noticed in reasonable time.
    const auto wait = std::chrono::duration<double>(left < 60 ? left : 60);
    // The predicate is always false, so only the timeout or a stop ends the wait. With 150 seconds
    // left the slices are 60, 60 and 30.
    cv.wait_for(lock, stop, std::chrono::duration_cast<std::chrono::nanoseconds>(wait),
                [] { return false; });
  }
  return false;
}

ManualClock::ManualClock(double start) : now_(start) {}

double ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

bool ManualClock::waitUntil(double deadline, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  ++waiters_;
  moved_.notify_all();  // lets `waiters()` pollers see the new waiter promptly
  // Returns the predicate's value: a stop gives false unless the deadline has already been
  // reached.
  const bool reached = moved_.wait(lock, stop, [&] { return now_ >= deadline; });
  --waiters_;
  return reached;
}

void ManualClock::set(double seconds) {
  {
    std::lock_guard lock(mutex_);
    now_ = seconds;
  }
  moved_.notify_all();
}

void ManualClock::advance(double seconds) {
  {
    std::lock_guard lock(mutex_);
    now_ += seconds;
  }
  moved_.notify_all();
}

int ManualClock::waiters() const {
  std::lock_guard lock(mutex_);
  return waiters_;
}

namespace {

std::mutex& clockMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<Clock>& clockSlot() {
  static std::shared_ptr<Clock> slot = std::make_shared<SystemClock>();
  return slot;
}

}  // namespace

std::shared_ptr<Clock> currentClock() {
  std::lock_guard lock(clockMutex());
  return clockSlot();
}

std::shared_ptr<Clock> setCurrentClock(std::shared_ptr<Clock> clock) {
  if (!clock) clock = std::make_shared<SystemClock>();
  std::lock_guard lock(clockMutex());
  // The move empties the slot; it is refilled under the same lock, so currentClock() never sees it
  // null.
  auto previous = std::move(clockSlot());
  clockSlot() = std::move(clock);
  return previous;
}

}  // namespace quillfern
