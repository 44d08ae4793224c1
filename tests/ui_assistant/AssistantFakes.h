// The search side as the assistant's tests drive it: questions and suggestion requests are
// kept with their callbacks, which the test calls when it wants the answer to come. Recent
// items come from a real RecentItems over a test database when one is given.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/SearchResult.h"
#include "search/RecentItems.h"
#include "ui/assistant/AssistantSearch.h"
#include "ui/assistant/ResultLink.h"

namespace quillfern::test {

struct FakeSearch final : AssistantSearch {
  struct Question {
    SingleQuery query;
    std::optional<Conversation> conversation;
    SearchCallbacks callbacks;
  };
  std::vector<Question> questions;
  std::vector<std::pair<std::string, std::function<void(std::vector<SearchResult>)>>> suggestions;
  std::vector<SearchResult> clicks;
  std::shared_ptr<RecentItems> recent;
  std::vector<RecentDataType> recentFetches;

  void search(const SingleQuery& query, const std::optional<Conversation>& conversation,
              SearchCallbacks callbacks) override {
    questions.push_back({query, conversation, std::move(callbacks)});
  }
  void suggest(const std::string& text,
               std::function<void(std::vector<SearchResult>)> done) override {
    suggestions.emplace_back(text, std::move(done));
  }
  void recordClick(const SearchResult& result) override { clicks.push_back(result); }
  std::vector<SearchResult> fetchRecentItems(RecentDataType type) override {
    recentFetches.push_back(type);
    return recent ? recent->fetchRecentItems(type) : std::vector<SearchResult>{};
  }
};

struct EventLog {
  std::vector<std::string> events;  // "name" or "resultClick:<type>"
  AssistantTelemetry telemetry() {
    return {
        [this](std::string_view name, std::string_view) { events.emplace_back(name); },
        [this](std::string_view type) { events.push_back("resultClick:" + std::string(type)); }};
  }
};

struct RecordingOpener final : ResultOpener {
  std::vector<std::string> revealed, opened;
  void revealFile(const std::string& url) override { revealed.push_back(url); }
  void openUrl(const std::string& url) override { opened.push_back(url); }
};

inline SearchResult makeResult(std::string title, std::string deeplink, double modified = 0,
                               std::string excerpt = {}) {
  SearchResult r;
  r.id = Uuid::random();
  r.title = std::move(title);
  r.deeplink = std::move(deeplink);
  r.modified = modified;
  r.excerpt = std::move(excerpt);
  return r;
}

}  // namespace quillfern::test
