// The suggestion shelf's state: hands each typed text (after the host's pause) to the search
// side's suggestions task and keeps its last non-empty answer, of which the shelf shows the
// first four rows. It tells the host whether it has suggestions, with the whole list.
//
// Main thread only. Answers come from the suggestions task's thread; they are moved to the main
// queue before anything is read, and one that arrives after the model is gone is dropped.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/SearchResult.h"

namespace quillfern {

class SuggestionsModel {
 public:
  static constexpr std::size_t kShownRows = 4;

  using Suggest = std::function<void(const std::string& text,
                                     std::function<void(std::vector<SearchResult>)> done)>;
  using AvailableCallback = std::function<void(bool found, std::vector<SearchResult> results)>;

  // `inputQuery` is the host's text (read at each request and each answer); it must outlive
  // the model.
  SuggestionsModel(const std::string* inputQuery, Suggest suggest, AvailableCallback callback);
  ~SuggestionsModel();
  SuggestionsModel(const SuggestionsModel&) = delete;
  SuggestionsModel& operator=(const SuggestionsModel&) = delete;

  // The host's text changed.
  void requestSuggestions();
  // An answer, on the main thread.
  void receiveSuggestions(std::vector<SearchResult> results);

  const std::vector<SearchResult>& searchResults() const { return searchResults_; }
  std::vector<SearchResult> shownResults() const;

 private:
  struct Handle {
    SuggestionsModel* model = nullptr;
  };

  const std::string* inputQuery_;
  Suggest suggest_;
  AvailableCallback callback_;
  std::vector<SearchResult> searchResults_;
  std::shared_ptr<Handle> handle_;
};

}  // namespace quillfern
