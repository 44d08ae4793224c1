/*
 * Settles the pause flag, the removal count and the pass count under one mutex, so a new pass and
 * a new removal cannot miss each other. The wait in `holdForRemoval` gives that mutex up, which
 * lets `endPass` lower the count and wake it. A thread that holds a `Pass` must not ask for a
 * hold, or it would wait for itself.
 */
#include "sync/CrawlGate.h"

namespace quillfern {

CrawlGate::Pass::~Pass() {
  if (gate_) gate_->endPass();
}

bool CrawlGate::RemovalHold::release() {
  if (!gate_) return false;
  return std::exchange(gate_, nullptr)->endHold();
}

bool CrawlGate::pause() {
  std::lock_guard lock(mutex_);
  if (pause_.load()) {
    if (!pausedByRemoval_) return false;
    pausedByRemoval_ = false;
    return true;
  }
  pause_ = true;
  return true;
}

bool CrawlGate::resume() {
  std::lock_guard lock(mutex_);
  if (!pause_.load()) return false;
  pause_ = false;
  pausedByRemoval_ = false;
  return true;
}

std::optional<CrawlGate::Pass> CrawlGate::beginPass() {
  // Checked and counted in one step, so that a removal cannot slip in between.
  std::lock_guard lock(mutex_);
  if (pause_.load() || holds_.load() > 0 || shutDown_.load()) return std::nullopt;
  ++passes_;
  return Pass(*this);
}

void CrawlGate::endPass() {
  {
    std::lock_guard lock(mutex_);
    --passes_;
  }
  idle_.notify_all();
}

CrawlGate::RemovalHold CrawlGate::holdForRemoval() {
  std::unique_lock lock(mutex_);
  ++holds_;
  if (!pause_.load()) {
    pause_ = true;
    pausedByRemoval_ = true;
  }
  idle_.wait(lock, [&] { return passes_ == 0; });
  return RemovalHold(*this);
}

bool CrawlGate::endHold() {
  std::lock_guard lock(mutex_);
  if (--holds_ > 0) return false;
  // Two overlapping removals: the first end takes `holds_` from 2 to 1 and returns; the second
  // reaches 0 and lifts the pause.
  if (!pausedByRemoval_) return false;
  pausedByRemoval_ = false;
  if (!pause_.load()) return false;
  pause_ = false;
  return true;
}

int CrawlGate::runningPasses() const {
  std::lock_guard lock(mutex_);
  return passes_;
}

}  // namespace quillfern
