// The pause flag of one provider, and the latch between its crawl passes and its removals.
//
// A pass runs only while a `Pass` is held, and one can be had only while neither the pause nor
// a removal is in force. A removal first stops new passes and then waits until the running pass
// (if any) has seen the pause and let go, so that no row the pass writes can land after the
// deletion. Several removals may overlap; the pause that the first of them set is lifted only
// when the last one ends, and only if nobody changed it meanwhile.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace quillfern {

class CrawlGate {
 public:
  // Held by a running pass; lets go when destroyed.
  class Pass {
   public:
    explicit Pass(CrawlGate& gate) : gate_(&gate) {}
    Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Pass& operator=(Pass&&) = delete;
    ~Pass();

   private:
    CrawlGate* gate_;
  };

  // Held by a removal while it deletes.
  class RemovalHold {
   public:
    explicit RemovalHold(CrawlGate& gate) : gate_(&gate) {}
    RemovalHold(RemovalHold&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    RemovalHold& operator=(RemovalHold&&) = delete;
    ~RemovalHold() { release(); }
    // Ends the hold; true when this ended the pause that the removals had set.
    bool release();

   private:
    CrawlGate* gate_;
  };

  // The pause flag alone (the user's pause, or a removal's).
  bool isPaused() const { return pause_.load(); }
  // What a running pass checks: paused, a removal in progress, or shut down.
  bool shouldStop() const { return pause_.load() || holds_.load() > 0 || shutDown_.load(); }

  // For good: no pass starts any more, and a running one stops at its next check.
  void shutDown() { shutDown_.store(true); }
  bool isShutDown() const { return shutDown_.load(); }

  // The user's pause. `pause` is true when this call set the flag, or took over a pause that a
  // removal had set (the user's then outlasts the removal); `resume` when it cleared it.
  bool pause();
  bool resume();

  // None while `shouldStop()`.
  std::optional<Pass> beginPass();
  // Stops new passes, then blocks until no pass is running.
  RemovalHold holdForRemoval();

  int runningPasses() const;
  // Removals waiting for the pass or deleting.
  int removalsUnderWay() const { return holds_.load(); }

 private:
  void endPass();
  bool endHold();

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::atomic<bool> pause_{false};
  std::atomic<int> holds_{0};
  std::atomic<bool> shutDown_{false};
  bool pausedByRemoval_ = false;
  int passes_ = 0;
};

}  // namespace quillfern
