/*
 * Passes the host's current text to the suggest function and brings its answer back to the main
 * queue, where it is stored and reported through the callback. Pending answers hold only a weak
 * reference to a small handle, never the model itself, so they neither prolong its life nor touch
 * it once destroyed.
 */
#include "ui/assistant/SuggestionsModel.h"

#include "runtime/MainQueue.h"

namespace quillfern {

SuggestionsModel::SuggestionsModel(const std::string* inputQuery, Suggest suggest,
                                   AvailableCallback callback)
    : inputQuery_(inputQuery),
      suggest_(std::move(suggest)),
      callback_(std::move(callback)),
      handle_(std::make_shared<Handle>(Handle{this})) {}

SuggestionsModel::~SuggestionsModel() { handle_->model = nullptr; }

void SuggestionsModel::requestSuggestions() {
  if (inputQuery_->empty()) {
    if (callback_) callback_(false, {});
    return;  // the old rows stay, hidden by the host
  }
  if (!suggest_) return;
  std::weak_ptr<Handle> weak = handle_;
  suggest_(*inputQuery_, [weak](std::vector<SearchResult> results) {
    // The text may change meanwhile on the main thread: it is read there.
    postToMain([weak, results = std::move(results)]() mutable {
      if (auto handle = weak.lock(); handle && handle->model)
        handle->model->receiveSuggestions(std::move(results));
    });
  });
}

void SuggestionsModel::receiveSuggestions(std::vector<SearchResult> results) {
  // The text was cleared while this answer was on its way, so it must not bring the shelf back.
  if (inputQuery_->empty()) return;
  if (results.empty()) {
    if (callback_) callback_(false, {});
    return;
  }
  searchResults_ = std::move(results);
  if (callback_) callback_(true, searchResults_);
}

std::vector<SearchResult> SuggestionsModel::shownResults() const {
  // Six results give four rows, two give two: the end iterator stays inside the list.
  const auto n = std::min(searchResults_.size(), kShownRows);
  return {searchResults_.begin(), searchResults_.begin() + static_cast<std::ptrdiff_t>(n)};
}

}  // namespace quillfern
