// What the assistant's views ask of the search side: run a question, suggest while typing,
// record an opened result, list the recent items. The application hands the real SearchManager and
// RecentItems (SearchManagerBackend); the view tests hand a fake that answers when told.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Conversation.h"
#include "core/RecentDataEntry.h"
#include "core/SearchResult.h"
#include "core/SingleQuery.h"
#include "search/SearchManager.h"

namespace quillfern {

class RecentItems;

class AssistantSearch {
 public:
  virtual ~AssistantSearch() = default;
  // Runs the question on a thread of its own; the callbacks come from that thread.
  virtual void search(const SingleQuery& query, const std::optional<Conversation>& conversation,
                      SearchCallbacks callbacks) = 0;
  // Suggestions for a typed text; `done` may come from any thread.
  virtual void suggest(const std::string& text,
                       std::function<void(std::vector<SearchResult>)> done) = 0;
  // Returns at once; the click is stored in the background.
  virtual void recordClick(const SearchResult& result) = 0;
  // Newest first; reads the database on the caller's thread.
  virtual std::vector<SearchResult> fetchRecentItems(RecentDataType type) = 0;
};

// Usage events the views send: (name, text) and a result click with its list's raw value.
struct AssistantTelemetry {
  std::function<void(std::string_view, std::string_view)> trackEvent;
  std::function<void(std::string_view)> trackResultClick;
  // The process's analytics.
  static AssistantTelemetry shared();
};

// Over the application's services. `search` runs each question on a detached worker thread,
// as the question road expects of its caller (never the main thread).
std::unique_ptr<AssistantSearch> makeSearchManagerBackend(
    std::shared_ptr<SearchManager> searchManager, std::shared_ptr<RecentItems> recentItems);

}  // namespace quillfern
