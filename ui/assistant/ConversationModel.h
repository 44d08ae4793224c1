// The conversation pane's state and decisions: starts every question, takes the search side's
// results, answer pieces and final answer, keeps the questions in order, saves the
// conversation when the user leaves it and loads a stored one by id.
//
// Threads: everything runs on the main thread except the three handlers handed to the search
// side, which may be called from any thread; they post their change to the main queue. Each
// handler is bound to its conversation and question: a call for a question that is no longer
// the newest one shown changes nothing and returns false (so a late answer cannot land on
// whichever question is last by then, and its local writing stops).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/Conversation.h"
#include "core/SearchResult.h"
#include "core/SingleQuery.h"
#include "runtime/Clock.h"
#include "runtime/Uuid.h"
#include "search/ConversationHistoryManager.h"
#include "ui/assistant/AssistantSearch.h"

namespace quillfern {

class ConversationModel {
 public:
  static constexpr int kCurrentQueryScrollID = 999999;

  // The assistant view's values this pane reads and writes.
  struct Bindings {
    Uuid* currentConversationID = nullptr;
    std::string* inputQuery = nullptr;
    const std::vector<SearchResult>* searchSuggestions = nullptr;
    std::function<void(int)> currentConversationQueryCountCallback;
    // The batch of attached files, and where the pane reports the end of their processing.
    const std::vector<std::string>* realtimeQueryURLs = nullptr;
    std::function<void(bool)> realtimeProcessingCallback = {};
  };

  struct Services {
    std::shared_ptr<AssistantSearch> search;
    std::shared_ptr<ConversationHistoryManager> history;
    AssistantTelemetry telemetry;
    std::shared_ptr<Clock> clock;  // null: the process clock
    // Resets the attached-files pipeline when the conversation is left; may be empty.
    std::function<void()> resetRealtime;
  };

  ConversationModel(Bindings bindings, Services services);
  ~ConversationModel();
  ConversationModel(const ConversationModel&) = delete;
  ConversationModel& operator=(const ConversationModel&) = delete;

  // Reactions to the assistant's signals.
  void triggerSearch();
  void interruptConversation();
  // A batch of attached files is to become a conversation over them (once per batch).
  void triggerRealtimeQueryProcessing();
  int realtimeProcessingRequests() const { return realtimeProcessingRequests_; }

  // The handlers, applied on the main thread. Each returns whether it changed the question.
  bool onSearchResults(const Uuid& conversation, const Uuid& question,
                       std::vector<SearchResult> results);
  bool onSummary(const Uuid& conversation, const Uuid& question,
                 std::optional<SummaryResult> summary,
                 std::optional<std::vector<SearchResult>> results);
  // Returns false for a question no longer shown, else continueSummaryStream.
  bool onSummaryPiece(const Uuid& conversation, const Uuid& question, bool more,
                      const std::string& piece);

  // The row's stop control.
  void stopSummaryStream() { continueSummaryStream_.store(false); }
  bool continueSummaryStream() const { return continueSummaryStream_.load(); }

  // Scrolls the question list to a row: a question's id text, or "999999" for the question
  // in flight. Stored each time the list is shown; without one nothing scrolls.
  void setScrollHandle(std::function<void(const std::string&)> handle) {
    scrollHandle_ = std::move(handle);
  }

  const std::optional<Conversation>& currentConversation() const { return currentConversation_; }
  const std::optional<SingleQuery>& currentQuery() const { return currentQuery_; }
  bool isRealtimeConversation() const { return isRealtimeConversation_; }

  // Called after every change of what the pane shows (the widget redraws).
  void setOnChanged(std::function<void()> onChanged) { onChanged_ = std::move(onChanged); }

 private:
  struct Shared;  // what the handlers read off the main thread

  void commitCurrentQuery();
  void loadOrCreateConversation();
  void saveConversation();
  void scrollToLatestQuery();
  void queriesChanged();
  void changed();
  void setLive(std::optional<Uuid> conversation, std::optional<Uuid> question);
  SingleQuery* liveLastQuery(const Uuid& conversation, const Uuid& question);
  double now() const;

  Bindings bindings_;
  Services services_;
  std::optional<Conversation> currentConversation_;
  std::optional<SingleQuery> currentQuery_;
  bool isRealtimeConversation_ = false;
  int realtimeProcessingRequests_ = 0;
  std::atomic<bool> continueSummaryStream_{true};
  std::function<void(const std::string&)> scrollHandle_;
  std::function<void()> onChanged_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace quillfern
