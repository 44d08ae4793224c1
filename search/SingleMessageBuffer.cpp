/*
 * Keeps the latest typed text and forwards it under one lock, so a put racing with the first
 * attach reaches the stream exactly once.
 */
#include "search/SingleMessageBuffer.h"

namespace quillfern {

void SingleMessageBuffer::put(std::string text, SuggestionCallback callback) {
  std::lock_guard lock(mutex_);
  currentElement_ = SuggestionRequest{std::move(text), std::move(callback)};
  if (continuation_) continuation_->yield(*currentElement_);
}

void SingleMessageBuffer::attach(std::shared_ptr<SuggestionContinuation> continuation) {
  std::lock_guard lock(mutex_);
  // Of several texts put before the attach only the last is still held, so only that one is
  // replayed.
  if (currentElement_ && continuation) continuation->yield(*currentElement_);
  continuation_ = std::move(continuation);
}

std::optional<SuggestionRequest> SingleMessageBuffer::currentElement() const {
  std::lock_guard lock(mutex_);
  return currentElement_;
}

}  // namespace quillfern
