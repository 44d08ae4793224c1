/*
 * Loads recent conversations into a list sorted by time and turns that list into display rows.
 * loadRecentConversations() takes a snapshot from the store and rows() reads that snapshot, so
 * later changes in the store appear after the next load. The time texts are computed on each
 * rows() call and move on without a load.
 */
#include "ui/assistant/HistoryModel.h"

#include <algorithm>

#include "ui/assistant/RelativeTimeText.h"

namespace quillfern {

HistoryModel::HistoryModel(std::shared_ptr<SqlStore> store, std::shared_ptr<Clock> clock,
                           std::function<void(const Uuid&)> assistantCallback)
    : store_(std::move(store)),
      clock_(std::move(clock)),
      assistantCallback_(std::move(assistantCallback)) {}

double HistoryModel::now() const { return (clock_ ? clock_ : currentClock())->now(); }

void HistoryModel::loadRecentConversations() {
  // Cleared first, so a null store leaves an empty list instead of the previous one.
  conversationHistory_.clear();
  if (store_) conversationHistory_ = store_->loadConversationHistory(now() - kWindowSeconds);
  sorted_.clear();
  sorted_.reserve(conversationHistory_.size());
  for (const auto& [id, entry] : conversationHistory_) sorted_.push_back(entry);
  // Equal times in a fixed order, so the rows do not swap between loads.
  std::sort(sorted_.begin(), sorted_.end(), [](const auto& a, const auto& b) {
    if (a.mtime != b.mtime) return a.mtime > b.mtime;
    return a.id < b.id;
  });
}

void HistoryModel::pick(const Uuid& id) const {
  if (assistantCallback_) assistantCallback_(id);
}

std::vector<HistoryModel::Row> HistoryModel::rows() const {
  // One clock reading serves the whole list, so equal times get equal texts.
  const double at = now();
  std::vector<Row> rows;
  rows.reserve(sorted_.size());
  for (const auto& entry : sorted_)
    rows.push_back({entry.id, entry.lastQuery, relativeTimeText(entry.mtime, at)});
  return rows;
}

}  // namespace quillfern
