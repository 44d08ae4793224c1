// The conversation pane's state and decisions: starts every question, takes the search side's
// results, answer pieces and final answer, keeps the questions in order, saves the
// conversation when the user leaves it and loads a stored one by id.
//
// Threads: everything runs on the main thread except the three handlers handed to the search
// side, which may be called from any thread; they post their change to the main queue. Each
// handler is bound to its question and to the showing of the conversation it was asked in: an
// answer still being written when the next question is asked keeps landing on its own
// question. A call is dropped (and its writing told to stop) only once that question is no
// longer shown: the conversation was left or replaced, or the question was set aside before
// its results came. Each question has its own stop flag.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Conversation.h"
#include "core/SearchResult.h"
#include "core/SingleQuery.h"
#include "runtime/Clock.h"
#include "runtime/UserData.h"
#include "runtime/Uuid.h"
#include "search/ConversationHistoryManager.h"
#include "ui/assistant/AssistantSearch.h"
#include "ui/assistant/AttachmentPipeline.h"
#include "ui/assistant/FeedbackModel.h"

namespace quillfern {

class ConversationModel {
 public:
  static constexpr int kCurrentQueryScrollID = 999999;
  // The status line of a question whose results came but whose answer never will.
  static constexpr std::string_view kNoAnswerMessage =
      "No answer could be written (no local model, and the service is out of reach)";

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

  // The pane's two notices. Without `settings` no update notice shows; without
  // `downloadStatusText` no download line.
  struct Notices {
    std::optional<UserData> settings;  // holds "flagAppUpdateAvailable", watched
    std::function<void()> checkForUpdates;  // the updater's check the user asks for
    std::function<void()> dismiss;          // the window's presentation
    std::function<std::string()> downloadStatusText;
    // Registers a call, on the main thread, after each change of the download status.
    std::function<void(std::function<void()>)> watchDownloadStatus;
  };

  struct Services {
    std::shared_ptr<AssistantSearch> search;
    std::shared_ptr<ConversationHistoryManager> history;
    AssistantTelemetry telemetry;
    std::shared_ptr<Clock> clock;  // null: the process clock
    // Resets the attached-files pipeline when the conversation is left; may be empty.
    std::function<void()> resetRealtime;
    // Conversations over attached files; null: none can be held.
    std::shared_ptr<AttachmentPipeline> attachments = {};
    FeedbackModel::Services feedback = {};
    Notices notices = {};
  };

  ConversationModel(Bindings bindings, Services services);
  ~ConversationModel();
  ConversationModel(const ConversationModel&) = delete;
  ConversationModel& operator=(const ConversationModel&) = delete;

  // Reactions to the assistant's signals.
  void triggerSearch();
  void interruptConversation();
  // Stores the conversation shown as it is now (when it holds a question), so that the
  // history lists it before it is left; leaving stores it again.
  void saveConversation();
  // A batch of attached files is to become a conversation over them (once per batch).
  void triggerRealtimeQueryProcessing();
  int realtimeProcessingRequests() const { return realtimeProcessingRequests_; }

  // The attachment pipeline's reports, applied on the main thread; each is bound to the run
  // that started it and changes no status once the conversation was left.
  void onFileProgress(int run, const std::string& fileURL);
  void onFilesProcessed(int run, std::size_t processed);
  void onConversationRestored(int run, bool restored);

  // The handlers, applied on the main thread, for a question of the showing `showing` (see
  // showing()). Each returns whether it changed the question.
  bool onSearchResults(std::uint64_t showing, const Uuid& question,
                       std::vector<SearchResult> results);
  bool onSummary(std::uint64_t showing, const Uuid& question,
                 std::optional<SummaryResult> summary,
                 std::optional<std::vector<SearchResult>> results);
  // The store could not be searched: the question fails with the message.
  bool onSearchFailed(std::uint64_t showing, const Uuid& question, std::string message);
  // Returns false for a question no longer shown, else whether its writing goes on.
  bool onSummaryPiece(std::uint64_t showing, const Uuid& question, bool more,
                      const std::string& piece);
  // One more each time the conversation shown is left or replaced.
  std::uint64_t showing() const;

  // The feedback row under the questions, about the conversation shown. It shows only once
  // the conversation holds an answer: there is nothing to judge before.
  const FeedbackModel& feedback() const { return feedback_; }
  bool showsFeedbackRow() const;
  void thumbsUp();
  void thumbsDown();
  void grantFeedbackAccess();
  void feedbackPromptClosed();

  // A row's stop control: that question's answer stops being written.
  void stopSummaryStream(const Uuid& question);
  // Whether the answer of this question of the conversation shown may go on being written.
  bool continueSummaryStream(const Uuid& question) const;

  // Scrolls the question list to a row: a question's id text, or "999999" for the question
  // in flight. Stored each time the list is shown; without one nothing scrolls.
  void setScrollHandle(std::function<void(const std::string&)> handle) {
    scrollHandle_ = std::move(handle);
  }

  // The update notice ("Update", "Dismiss") and the download line.
  bool newAppUpdateAvailable() const { return newAppUpdateAvailable_; }
  void updateApplication();
  void dismissUpdateNotice();
  const std::string& localModelDownloadText() const { return localModelDownloadText_; }
  // Reads the download line again (each time the question list is shown).
  void refreshDownloadText();

  const std::optional<Conversation>& currentConversation() const { return currentConversation_; }
  const std::optional<SingleQuery>& currentQuery() const { return currentQuery_; }
  bool isRealtimeConversation() const { return isRealtimeConversation_; }
  bool processingRealtimeConversationWip() const { return processingRealtimeConversationWip_; }
  const std::string& conversationStatus() const { return conversationStatus_; }

  // Called after every change of what the pane shows (the widget redraws).
  void setOnChanged(std::function<void()> onChanged) { onChanged_ = std::move(onChanged); }

 private:
  struct Shared;  // what the handlers read off the main thread

  void startRealtimeProcessing();
  void processAttachedFiles();
  void reloadConversationIndex();
  void reportRealtime(bool succeeded);
  // Posts `apply` to the main queue, to run only while the model behind `shared` lives.
  static void postToModel(std::weak_ptr<Shared> shared,
                          std::function<void(ConversationModel&)> apply);
  void commitCurrentQuery();
  void loadOrCreateConversation();
  void scrollToLatestQuery();
  void queriesChanged();
  void changed();
  // The conversation shown is left or replaced: every call of its questions is dropped.
  void endShowing();
  // The question of the conversation shown whose call this is, or null.
  SingleQuery* liveQuery(std::uint64_t showing, const Uuid& question);
  double now() const;

  void readUpdateFlag();

  Bindings bindings_;
  Services services_;
  bool newAppUpdateAvailable_ = false;
  std::string localModelDownloadText_;
  std::uint64_t updateFlagToken_ = 0;
  std::optional<Conversation> currentConversation_;
  std::optional<SingleQuery> currentQuery_;
  bool isRealtimeConversation_ = false;
  int realtimeProcessingRequests_ = 0;
  bool processingRealtimeConversationWip_ = false;
  std::string conversationStatus_;
  int realtimeRun_ = 0;  // one more at every start and every leaving
  std::function<void(const std::string&)> scrollHandle_;
  std::function<void()> onChanged_;
  FeedbackModel feedback_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace quillfern
