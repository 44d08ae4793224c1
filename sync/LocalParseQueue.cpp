/*
 * Hands out file indices from one sorted list, worked from both ends, and counts each file from
 * take() until written(). A parser thread follows each take() with one finish(); the writer
 * collects the indices with waitFinished() and returns them through written(), which frees the
 * room that take() waits for. One mutex guards the counters.
 */
#include "sync/LocalParseQueue.h"

#include <algorithm>
#include <numeric>

namespace quillfern {

LocalParseQueue::LocalParseQueue(const std::vector<File>& files, std::size_t threads,
                                 std::size_t window, std::uint64_t windowBytes)
    : files_(files),
      order_(files.size()),
      fromFront_(files.size(), false),
      back_(files.size()),
      threads_(std::max<std::size_t>(1, threads)),
      window_(std::max<std::size_t>(1, window)),
      windowBytes_(windowBytes) {
  std::iota(order_.begin(), order_.end(), std::size_t{0});
  // Stable, so that files alike keep the order they were listed in.
  std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
    if (files_[a].cost != files_[b].cost) return files_[a].cost > files_[b].cost;
    return files_[a].size > files_[b].size;
  });
}

std::optional<std::size_t> LocalParseQueue::take() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopped_ || front_ == back_) return std::nullopt;
    // One thread always feeds the writer from the cheap end, and more join it while the
    // writer is about to run dry (fewer finished files waiting than there are threads).
    const std::size_t waiting = unwritten_ - parsing_;
    // With 8 threads, up to 4 work at the cheap end while fewer than 8 finished files are
    // unwritten; a single thread takes every file from there.
    const bool cheap = onCheap_ == 0 || (waiting < threads_ && onCheap_ < threads_ / 2);
    const std::size_t index = cheap ? order_[back_ - 1] : order_[front_];
    const std::uint64_t size = files_[index].size;
    // With nothing unwritten, a file over the byte limit passes alone, and no other joins it until
    // it is written.
    if (unwritten_ == 0 || (unwritten_ < window_ && unwrittenBytes_ + size <= windowBytes_)) {
      if (cheap) {
        --back_;
        ++onCheap_;
      } else {
        ++front_;
      }
      fromFront_[index] = !cheap;
      ++unwritten_;
      unwrittenBytes_ += size;
      ++parsing_;
      return index;
    }
    // After waking, the end and the file are chosen afresh, since other threads may have moved
    // both.
    room_.wait(lock);
  }
}

void LocalParseQueue::finish(std::size_t index) {
  {
    std::lock_guard lock(mutex_);
    --parsing_;
    if (!fromFront_[index]) --onCheap_;
    done_.push_back(index);
  }
  finished_.notify_one();
}

// The caller holds mutex_. After a stop only the files in a parse still count.
bool LocalParseQueue::moreToCome() const { return parsing_ > 0 || (!stopped_ && front_ != back_); }

std::vector<std::size_t> LocalParseQueue::waitFinished() {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return !done_.empty() || !moreToCome(); });
  std::vector<std::size_t> out;
  out.swap(done_);
  return out;
}

void LocalParseQueue::written(const std::vector<std::size_t>& indices) {
  {
    std::lock_guard lock(mutex_);
    for (const auto index : indices) {
      --unwritten_;
      unwrittenBytes_ -= files_[index].size;
    }
  }
  room_.notify_all();
}

void LocalParseQueue::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  // Threads waiting for room must leave, and the writer may have nothing left to wait for.
  room_.notify_all();
  finished_.notify_all();
}

}  // namespace quillfern
