/*
 * Hands typed texts to the consumer through a queue and a finished flag, both guarded by the mutex
 * of the continuation, which the stream shares with its producers.
 */
#include "search/SuggestionStream.h"

namespace quillfern {

bool SuggestionContinuation::yield(SuggestionRequest element) {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return false;
    queue_.push_back(std::move(element));
  }
  ready_.notify_one();
  return true;
}

void SuggestionContinuation::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  ready_.notify_all();
}

SuggestionStream::SuggestionStream(
    const std::function<void(std::shared_ptr<SuggestionContinuation>)>& build)
    : state_(std::make_shared<SuggestionContinuation>()) {
  if (build) build(state_);
}

std::optional<SuggestionRequest> SuggestionStream::next(std::stop_token stop) {
  std::unique_lock lock(state_->mutex_);
  // The condition is checked once more after a stop request, so an element already queued is still
  // returned and only an empty queue gives nullopt.
  state_->ready_.wait(lock, stop, [&] { return state_->finished_ || !state_->queue_.empty(); });
  if (state_->queue_.empty()) return std::nullopt;
  auto element = std::move(state_->queue_.front());
  state_->queue_.pop_front();
  return element;
}

}  // namespace quillfern
