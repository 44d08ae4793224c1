// Holds the newest typed text with its suggestions callback and passes every text on to the
// suggestions stream once the stream is attached; a text typed before that is passed on when
// the stream attaches.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "search/SuggestionStream.h"

namespace quillfern {

class SingleMessageBuffer {
 public:
  // Replaces the held element and, with a continuation attached, yields it into the stream.
  void put(std::string text, SuggestionCallback callback);
  // Yields the held element (if any) into `continuation`, then keeps it for later puts.
  void attach(std::shared_ptr<SuggestionContinuation> continuation);

  std::optional<SuggestionRequest> currentElement() const;

 private:
  // `put` runs on the typing thread while `attach` may run elsewhere: one lock keeps the two
  // fields consistent.
  mutable std::mutex mutex_;
  std::optional<SuggestionRequest> currentElement_;
  std::shared_ptr<SuggestionContinuation> continuation_;
};

}  // namespace quillfern
