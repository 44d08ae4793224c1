// The one source of wall-clock time for every time rule (loop periods, pauses, daily events,
// expiries). Production code reads `currentClock()`; tests install a `ManualClock` and move
// time by hand, so no test ever sleeps for a time rule.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>

namespace quillfern {

class Clock {
 public:
  virtual ~Clock() = default;

  // Seconds since 1970, with a fractional part.
  virtual double now() const = 0;

  // Blocks until `now() >= deadline` or a stop is requested; true when the deadline was
  // reached. A manual clock wakes its waiters when it is moved.
  virtual bool waitUntil(double deadline, std::stop_token stop) = 0;

  // `now()` truncated to whole seconds (the form the settings and requests store).
  std::int64_t nowSeconds() const;

  bool waitFor(double seconds, std::stop_token stop) { return waitUntil(now() + seconds, stop); }
};

// The real wall clock.
class SystemClock final : public Clock {
 public:
  double now() const override;
  bool waitUntil(double deadline, std::stop_token stop) override;
};

// Time that moves only when a test moves it. Safe to read and move from any thread.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(double start = 1'700'000'000.0);

  double now() const override;
  bool waitUntil(double deadline, std::stop_token stop) override;

  void set(double seconds);
  void advance(double seconds);

  // How many threads are blocked in `waitUntil` right now; tests wait for a worker to reach
  // its wait before moving time, so the move is not lost.
  int waiters() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any moved_;
  double now_;
  int waiters_ = 0;
};

// The process-wide clock: a `SystemClock` unless a test installed another one.
std::shared_ptr<Clock> currentClock();
// Installs `clock` (nullptr restores the system clock) and returns the previous one.
std::shared_ptr<Clock> setCurrentClock(std::shared_ptr<Clock> clock);

// Installs a clock for the life of the object and restores the previous one afterwards.
class ScopedClock {
 public:
  explicit ScopedClock(std::shared_ptr<Clock> clock)
      : previous_(setCurrentClock(std::move(clock))) {}
  ~ScopedClock() { setCurrentClock(std::move(previous_)); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  std::shared_ptr<Clock> previous_;
};

}  // namespace quillfern
