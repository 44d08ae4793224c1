// The assistant window's root state: the query text, which shelf is open, how tall the
// content is, the debounced typing that feeds the suggestions, and the submit that hands a
// question to the conversation pane.
//
// Main thread only. Setters of watched values run their reactions when the value changes,
// never for an equal value. The debounce is driven from outside: publishTypedText stamps the
// text, deliverDueText hands it over once 0.5 s of the clock have passed without a newer one
// (the widget calls it from a timer, tests after moving a ManualClock).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ControlActiveState.h"
#include "core/SearchResult.h"
#include "core/ServiceRegistry.h"
#include "runtime/Clock.h"
#include "runtime/QuillfernNotificationCenter.h"
#include "runtime/Uuid.h"
#include "ui/assistant/AssistantSearch.h"
#include "ui/assistant/ChangelogModel.h"
#include "ui/assistant/ConversationModel.h"
#include "ui/assistant/HistoryModel.h"
#include "ui/assistant/SearchFiltersModel.h"
#include "ui/assistant/SuggestionsModel.h"

namespace quillfern {

// Where the window follows a request for another window.
// One button of the invitation to link a first account.
struct QuickLinkDefinition {
  std::string name;       // not shown
  std::string icon_name;  // the application's image on the button
  std::int64_t serviceCode = 0;
  friend bool operator==(const QuickLinkDefinition&, const QuickLinkDefinition&) = default;
};

struct AssistantNavigation {
  // The window the interface should show next, if any.
  std::function<std::optional<std::string>()> pageToNavigateTo;
  // Opens a scene window by identifier.
  std::function<void(const std::string&)> openWindow;
  // Dismisses the assistant's own presentation (hides its window).
  std::function<void()> dismiss;
};

class AssistantModel {
 public:
  static constexpr double kDebounceSeconds = 0.5;
  static constexpr double kSubmitQuietSeconds = 2.0;
  static constexpr int kShelfHeight = 200;  // the most a lower shelf takes
  static constexpr int kLeastShelfHeight = 40;  // one row or line, whatever its content
  static constexpr int kResultShelfHeight = 500;

  struct Services {
    std::shared_ptr<AssistantSearch> search = {};
    std::shared_ptr<ConversationHistoryManager> history = {};
    AssistantTelemetry telemetry = {};
    std::shared_ptr<Clock> clock = {};  // null: the process clock
    std::function<void()> resetRealtime = {};
    // The next batch of files handed to the application; empty when none waits.
    std::function<std::vector<std::string>()> popSubmittedFiles = {};
    std::shared_ptr<AttachmentPipeline> attachments = {};  // null: no attachment conversations
    FeedbackModel::Services feedback = {};
    AssistantNavigation navigation = {};
    QuillfernNotificationCenter* hub = nullptr;  // null: the shared hub
    // The linked accounts; null: no account notice is computed.
    ServiceRegistry* registry = nullptr;
    // Starts linking an account of a service with these sources; `finished` comes once the
    // sign-in ends, whatever its result, from any thread.
    std::function<void(std::int64_t serviceCode, std::vector<std::int64_t> sources,
                       std::function<void()> finished)>
        addAccount = {};
    // Why a service's accounts cannot be linked in this build, in a user's words; absent
    // (or no function) when they can.
    std::function<std::optional<std::string>(std::int64_t serviceCode)> notSetUpText = {};
    // The conversation pane's update notice and download line (its dismiss is the window's).
    ConversationModel::Notices notices = {};
  };

  static constexpr std::size_t kNoticeNameLimit = 12;  // graphemes
  // Google, Microsoft, Slack.
  static const std::vector<QuickLinkDefinition>& quickLinkOptions();

  explicit AssistantModel(Services services);
  ~AssistantModel();
  AssistantModel(const AssistantModel&) = delete;
  AssistantModel& operator=(const AssistantModel&) = delete;

  ConversationModel& conversation() { return conversation_; }
  ChangelogModel& changelog() { return *changelog_; }
  // The history shelf's model, made anew each time the shelf opens; null before the first.
  HistoryModel* history() { return history_.get(); }
  // Present while no conversation over attached files runs.
  SuggestionsModel* suggestions() { return suggestions_.get(); }
  // The filter shelf's model, present while the shelf is open.
  SearchFiltersModel* filters() { return filters_.get(); }
  // One more for every opening of the filter shelf (each has a model of its own).
  int filterShelfOpenings() const { return filterShelfOpenings_; }

  // Button and Return actions.
  void submitQuery();
  void toggleFilterShelf();
  void toggleHistoryShelf();
  void toggleChangelogShelf();

  // Callbacks of the children.
  void onConversationQueryCount(int count);
  void applyFilterQuery(const std::string& text);
  void onChangelogContent(bool hasContent);
  void onSuggestionsAvailable(bool found, std::vector<SearchResult> results);

  // Typing.
  void setInputQuery(const std::string& text);  // the field changed (publishes the text)
  void publishTypedText(const std::string& text);
  // Delivers the pending text when its 0.5 s have passed; true when one was delivered.
  bool deliverDueText();
  // When the pending text falls due, or absent.
  std::optional<double> pendingTextDue() const;
  void onDebouncedText(const std::string& text);

  void setShowMissingAccountsMessage(bool show);
  void startNewConversation();  // a new id; closes the conversation and the upper shelves
  // A row picked in the history shelf: the pane saves the shown conversation and loads it.
  void openConversationFromHistory(const Uuid& id);
  // Any window of the application is about to close: a new conversation next time, unless
  // attached files are being processed or the filter shelf is open.
  void onWindowWillClose();
  // The window became key, active or inactive.
  void onWindowActivation(ControlActiveState state);
  // Takes the next batch of handed-over files (on each change of the queue's request state and
  // at every activation).
  void submitRealtimeQuery();
  // The conversation pane processed attached files or reloaded a stored index.
  void onRealtimeProcessingFinished(bool succeeded);
  // The view came on screen.
  void prepareOnAppear();
  // Which account notice shows, and its text.
  void indexingNotice();
  // The invitation's buttons; a service that cannot be linked in this build starts nothing.
  void quickAddAccount(std::int64_t serviceCode);
  // Why the invitation's button of this service is disabled; absent while it can be used.
  std::optional<std::string> quickAddUnavailable(std::int64_t serviceCode) const;
  void openAccountManager();
  bool isAnyShelfOpen() const;
  void updateShelfHeight();
  // One of the history, filter, recent-items and suggestion shelves is open (they share the
  // place under the query field, or over it, see lowerShelfAbove).
  bool isLowerShelfOpen() const;
  // The open lower shelf takes the height of its content, between kLeastShelfHeight and
  // kShelfHeight; absent (as long as the window has measured none) it takes kShelfHeight.
  // Recomputes the content height without a redraw: the window calls it while it draws.
  void setLowerShelfContentHeight(std::optional<int> height);
  int lowerShelfHeight() const;
  // Told by the window as a lower shelf opens: the room the screen has under the window. The
  // shelf opens below the query area when it fits there; else above it, so that the window
  // grows upward and the button that opened it stays under the pointer.
  void placeLowerShelf(int roomBelow);
  bool lowerShelfAbove() const { return lowerShelfAbove_ && isLowerShelfOpen(); }

  // State read by the window.
  const std::string& inputQuery() const { return inputQuery_; }
  const std::string& partialQuery() const { return partialQuery_; }
  const Uuid& currentConversationID() const { return currentConversationID_; }
  const std::vector<SearchResult>& searchSuggestionList() const { return searchSuggestionList_; }
  const std::string& searchFieldMessage() const { return searchFieldMessage_; }
  int assistantShelfHeight() const { return assistantShelfHeight_; }
  bool isResultShelfVisible() const { return isResultShelfVisible_; }
  bool isHistoryShelfVisible() const { return isHistoryShelfVisible_; }
  bool isFilterShelfVisible() const { return isFilterShelfVisible_; }
  bool isChangelogVisible() const { return isChangelogVisible_; }
  bool isSearchSuggestionsAvailable() const { return isSearchSuggestionsAvailable_; }
  bool searchSuggestionsWIP() const { return searchSuggestionsWIP_; }
  // The spinner at the field's end: suggestions being fetched, outside conversations over
  // attached files (which have no suggestions).
  bool showsSuggestionSpinner() const {
    return searchSuggestionsWIP_ && !realtimeConversationOngoing_;
  }
  bool focusOnInputField() const { return focusOnInputField_; }
  bool showMissingAccountsMessage() const { return showMissingAccountsMessage_; }
  const std::string& missingAccountsMessage() const { return missingAccountsMessage_; }
  bool disableQuestionInput() const { return disableQuestionInput_; }
  bool noConfiguredAccounts() const { return noConfiguredAccounts_; }
  bool realtimeConversationOngoing() const { return realtimeConversationOngoing_; }
  bool realtimeParsingWIP() const { return realtimeParsingWIP_; }
  const std::vector<std::string>& realtimeQueryURLs() const { return realtimeQueryURLs_; }
  // One more for every batch handed to the conversation pane.
  int triggerRealtimeQueryProcessing() const { return triggerRealtimeQueryProcessing_; }
  int triggerChangelogRefresh() const { return triggerChangelogRefresh_; }
  bool triggerHistory() const { return triggerHistory_; }
  bool inputDisabled() const { return disableQuestionInput_ || noConfiguredAccounts_; }
  // Set true by submit, animated.
  bool resultShelfAnimated() const { return resultShelfAnimated_; }

  void setNoConfiguredAccounts(bool none) {
    noConfiguredAccounts_ = none;
    changed();
  }

  // After every change of state (the window redraws and follows the height).
  void setOnChanged(std::function<void()> onChanged) { onChanged_ = std::move(onChanged); }

 private:
  double now() const;
  void changed();
  void setPartialQuery(const std::string& text, bool tellSuggestions = true);
  void setRealtimeConversationOngoing(bool ongoing);
  void followLastOpenedView();
  void hideSecondaryShelves();
  void setResultShelfVisible(bool visible);
  void setHistoryShelfVisible(bool visible);
  void setFilterShelfVisible(bool visible);
  void setChangelogVisible(bool visible);
  void setSuggestionsAvailable(bool available);
  void onFilterShelfChanged();
  void onSuggestionsShelfChanged(bool available);
  void onPartialQueryChanged();

  Services services_;
  std::string inputQuery_;
  std::string partialQuery_;
  Uuid currentConversationID_ = Uuid::random();
  std::vector<SearchResult> searchSuggestionList_;
  std::string searchFieldMessage_ = "Search for something";
  double lastSearchInitTimestamp_ = 0;
  int assistantShelfHeight_ = 60;
  bool isResultShelfVisible_ = false;
  bool isHistoryShelfVisible_ = false;
  bool isFilterShelfVisible_ = false;
  bool isChangelogVisible_ = false;
  bool isSearchSuggestionsAvailable_ = false;
  bool searchSuggestionsWIP_ = false;
  bool focusOnInputField_ = true;
  bool showMissingAccountsMessage_ = false;
  std::string missingAccountsMessage_;
  std::shared_ptr<AssistantModel*> handle_ = std::make_shared<AssistantModel*>(this);
  bool noConfiguredAccounts_ = false;
  bool disableQuestionInput_ = false;
  bool realtimeConversationOngoing_ = false;
  bool realtimeParsingWIP_ = false;
  std::vector<std::string> realtimeQueryURLs_;
  // A counter, not a flag: each batch is its own signal, and a later empty check withdraws
  // nothing.
  int triggerRealtimeQueryProcessing_ = 0;
  int triggerChangelogRefresh_ = 0;
  bool triggerHistory_ = false;
  bool changelogExists_ = false;
  bool userDidCloseChangelogShelf_ = false;
  bool resultShelfAnimated_ = false;
  std::optional<int> lowerShelfContentHeight_;
  bool lowerShelfAbove_ = false;
  std::optional<std::pair<std::string, double>> pendingText_;  // text, when it was typed
  std::function<void()> onChanged_;
  ConversationModel conversation_;
  std::unique_ptr<ChangelogModel> changelog_;
  std::unique_ptr<HistoryModel> history_;
  std::unique_ptr<SuggestionsModel> suggestions_;
  std::unique_ptr<SearchFiltersModel> filters_;
  int filterShelfOpenings_ = 0;
};

}  // namespace quillfern
