// The unbounded stream between the typing side and the suggestions consumer: every text the
// user types, with the callback that shows its suggestions, in the order typed. The producing
// end (`SuggestionContinuation`) never blocks and never drops; the consuming end waits for
// the next element.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/SearchResult.h"

namespace quillfern {

using SuggestionCallback = std::function<void(std::vector<SearchResult>)>;
using SuggestionRequest = std::pair<std::string, SuggestionCallback>;

class SuggestionStream;

class SuggestionContinuation {
 public:
  // Queues the element; false once the stream has finished (the element is dropped).
  bool yield(SuggestionRequest element);
  // Ends the stream: the consumer takes what is queued, then sees the end.
  void finish();

 private:
  friend class SuggestionStream;
  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<SuggestionRequest> queue_;
  bool finished_ = false;
};

class SuggestionStream {
 public:
  // A new stream; `build` receives its continuation before anything can be yielded.
  explicit SuggestionStream(
      const std::function<void(std::shared_ptr<SuggestionContinuation>)>& build);

  // The next element in arrival order; absent when the stream has finished and is empty, or
  // when `stop` is requested while waiting.
  std::optional<SuggestionRequest> next(std::stop_token stop);

  const std::shared_ptr<SuggestionContinuation>& continuation() const { return state_; }

 private:
  std::shared_ptr<SuggestionContinuation> state_;
};

}  // namespace quillfern
