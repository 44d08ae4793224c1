/*
 * Adapts the search manager and the recent-items store to the interface the assistant's views
 * call. Questions go off as search tasks, while suggestions, clicks and recent-item reads are
 * passed on directly in the caller's thread. The factory returns the adapter as the plain
 * interface, so the concrete class stays private here.
 */
#include "ui/assistant/AssistantSearch.h"

#include "runtime/Analytics.h"
#include "search/RecentItems.h"
#include "search/SearchTask.h"

namespace quillfern {
namespace {

class SearchManagerBackend final : public AssistantSearch {
 public:
  SearchManagerBackend(std::shared_ptr<SearchManager> manager, std::shared_ptr<RecentItems> recent)
      : manager_(std::move(manager)), recent_(std::move(recent)) {}

  // The task holds copies of the question and conversation and its own share of the manager, so it
  // can outlive both this backend and the caller's arguments.
  void search(const SingleQuery& query, const std::optional<Conversation>& conversation,
              SearchCallbacks callbacks) override {
    // Neither stored nor cancelled: a question runs to its end, and its late calls are
    // dropped by the conversation it no longer belongs to.
    launchSearchTask(TaskPriority::userInitiated,
                     [manager = manager_, query, conversation, callbacks = std::move(callbacks)](
                         std::stop_token) { manager->search(query, conversation, callbacks); });
  }

  void suggest(const std::string& text,
               std::function<void(std::vector<SearchResult>)> done) override {
    manager_->suggest(text, std::move(done));
  }

  // Without a recent-items store the click is dropped, and fetchRecentItems gives an empty list.
  void recordClick(const SearchResult& result) override {
    if (recent_) recent_->recordClick(result);
  }

  std::vector<SearchResult> fetchRecentItems(RecentDataType type) override {
    return recent_ ? recent_->fetchRecentItems(type) : std::vector<SearchResult>{};
  }

 private:
  std::shared_ptr<SearchManager> manager_;
  std::shared_ptr<RecentItems> recent_;
};

}  // namespace

AssistantTelemetry AssistantTelemetry::shared() {
  // The namespace qualifier is needed: inside this member function the plain names would find the
  // struct's own fields.
  return {[](std::string_view name, std::string_view text) { quillfern::trackEvent(name, text); },
          [](std::string_view type) { quillfern::trackResultClick(type); }};
}

std::unique_ptr<AssistantSearch> makeSearchManagerBackend(
    std::shared_ptr<SearchManager> searchManager, std::shared_ptr<RecentItems> recentItems) {
  return std::make_unique<SearchManagerBackend>(std::move(searchManager), std::move(recentItems));
}

}  // namespace quillfern
