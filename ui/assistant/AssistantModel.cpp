#include "ui/assistant/AssistantModel.h"

#include "runtime/MainQueue.h"

namespace quillfern {

AssistantModel::AssistantModel(Services services)
    : services_(std::move(services)),
      conversation_(
          ConversationModel::Bindings{&currentConversationID_, &inputQuery_, &searchSuggestionList_,
                                      [this](int count) { onConversationQueryCount(count); }},
          ConversationModel::Services{services_.search, services_.history, services_.telemetry,
                                      services_.clock, services_.resetRealtime}) {}

double AssistantModel::now() const {
  return (services_.clock ? services_.clock : currentClock())->now();
}

void AssistantModel::changed() {
  if (onChanged_) onChanged_();
}

void AssistantModel::submitQuery() {
  if (inputQuery_.empty()) return;
  lastSearchInitTimestamp_ = now();
  setHistoryShelfVisible(false);
  setFilterShelfVisible(false);
  setChangelogVisible(false);
  setSuggestionsAvailable(false);
  searchSuggestionsWIP_ = false;
  setPartialQuery("");
  if (!isResultShelfVisible_) {
    resultShelfAnimated_ = true;
    setResultShelfVisible(true);
  }
  // The conversation pane starts the question from inputQuery and then empties it.
  conversation_.triggerSearch();
  if (services_.telemetry.trackEvent) services_.telemetry.trackEvent("newAssistantRequest", "");
  changed();
}

void AssistantModel::setInputQuery(const std::string& text) {
  if (text == inputQuery_) return;
  inputQuery_ = text;
  publishTypedText(text);
  changed();
}

void AssistantModel::publishTypedText(const std::string& text) { pendingText_ = {text, now()}; }

std::optional<double> AssistantModel::pendingTextDue() const {
  if (!pendingText_) return std::nullopt;
  return pendingText_->second + kDebounceSeconds;
}

bool AssistantModel::deliverDueText() {
  if (!pendingText_ || now() < pendingText_->second + kDebounceSeconds) return false;
  auto text = std::move(pendingText_->first);
  pendingText_.reset();
  onDebouncedText(text);
  return true;
}

void AssistantModel::onDebouncedText(const std::string& text) {
  // Drops the emptying of the field after a submit and anything typed just before it.
  if (now() - lastSearchInitTimestamp_ < kSubmitQuietSeconds) return;
  if (!text.empty()) searchSuggestionsWIP_ = true;
  setPartialQuery(text);
  changed();
}

void AssistantModel::setPartialQuery(const std::string& text) {
  if (text == partialQuery_) return;
  partialQuery_ = text;
  onPartialQueryChanged();
}

void AssistantModel::onPartialQueryChanged() {
  if (partialQuery_.empty()) {
    searchSuggestionsWIP_ = false;
    return;
  }
  // The suggestion shelf searches every new partial text and answers on the main thread.
  if (!services_.search || realtimeConversationOngoing_) return;
  std::weak_ptr<int> alive = alive_;
  services_.search->suggest(
      partialQuery_, [this, alive](bool found, std::vector<SearchResult> results) {
        postToMain([this, alive, found, results = std::move(results)]() mutable {
          if (alive.lock()) onSuggestionsAvailable(found, std::move(results));
        });
      });
}

void AssistantModel::onSuggestionsAvailable(bool found, std::vector<SearchResult> results) {
  searchSuggestionsWIP_ = false;
  searchSuggestionList_ = std::move(results);
  setSuggestionsAvailable(found);
  changed();
}

void AssistantModel::setSuggestionsAvailable(bool available) {
  if (available == isSearchSuggestionsAvailable_) return;
  isSearchSuggestionsAvailable_ = available;
  onSuggestionsShelfChanged(available);
}

void AssistantModel::onSuggestionsShelfChanged(bool available) {
  if (available) {
    if (isFilterShelfVisible_) {
      // Suggestions never open over the filter shelf; this change runs the reaction again
      // with false, which only updates the height.
      setSuggestionsAvailable(false);
      return;
    }
    setHistoryShelfVisible(false);
    setChangelogVisible(false);
  }
  updateShelfHeight();
}

void AssistantModel::toggleFilterShelf() {
  setFilterShelfVisible(!isFilterShelfVisible_);
  if (isFilterShelfVisible_) {
    setHistoryShelfVisible(false);
    setSuggestionsAvailable(false);
    setChangelogVisible(false);
    setPartialQuery("");
  }
  changed();
}

void AssistantModel::setFilterShelfVisible(bool visible) {
  if (visible == isFilterShelfVisible_) return;
  isFilterShelfVisible_ = visible;
  onFilterShelfChanged();
}

void AssistantModel::onFilterShelfChanged() {
  focusOnInputField_ = !isFilterShelfVisible_;
  updateShelfHeight();
}

void AssistantModel::applyFilterQuery(const std::string& text) { setInputQuery(text); }

void AssistantModel::toggleHistoryShelf() {
  setHistoryShelfVisible(!isHistoryShelfVisible_);
  if (isHistoryShelfVisible_) {
    setFilterShelfVisible(false);
    setPartialQuery("");
    setSuggestionsAvailable(false);
    setChangelogVisible(false);
  }
  changed();
}

void AssistantModel::toggleChangelogShelf() {
  setChangelogVisible(!isChangelogVisible_);
  if (isChangelogVisible_) {
    setFilterShelfVisible(false);
    setSuggestionsAvailable(false);
    setHistoryShelfVisible(false);
    userDidCloseChangelogShelf_ = false;
  } else if (changelogExists_) {
    userDidCloseChangelogShelf_ = true;
  }
  changed();
}

void AssistantModel::onChangelogContent(bool hasContent) {
  changelogExists_ = hasContent;
  if (isChangelogVisible_ || !hasContent) return;
  if (userDidCloseChangelogShelf_) return;
  if (isAnyShelfOpen()) return;
  setChangelogVisible(true);
  changed();
}

void AssistantModel::onConversationQueryCount(int count) {
  searchFieldMessage_ = count != 0 ? "Ask a follow up" : "Search for something";
}

void AssistantModel::setShowMissingAccountsMessage(bool show) {
  if (show == showMissingAccountsMessage_) return;
  showMissingAccountsMessage_ = show;
  updateShelfHeight();
  changed();
}

void AssistantModel::setResultShelfVisible(bool visible) {
  if (visible == isResultShelfVisible_) return;
  isResultShelfVisible_ = visible;
  updateShelfHeight();
}

void AssistantModel::setHistoryShelfVisible(bool visible) {
  if (visible == isHistoryShelfVisible_) return;
  isHistoryShelfVisible_ = visible;
  updateShelfHeight();
}

void AssistantModel::setChangelogVisible(bool visible) {
  if (visible == isChangelogVisible_) return;
  isChangelogVisible_ = visible;
  updateShelfHeight();
}

bool AssistantModel::isAnyShelfOpen() const {
  return isFilterShelfVisible_ || isResultShelfVisible_ || isHistoryShelfVisible_ ||
         isChangelogVisible_ || isSearchSuggestionsAvailable_;
}

void AssistantModel::updateShelfHeight() {
  int h = showMissingAccountsMessage_ ? 130 : 60;
  if (isResultShelfVisible_) h += kResultShelfHeight;
  if (isHistoryShelfVisible_ || isFilterShelfVisible_ || isSearchSuggestionsAvailable_ ||
      isChangelogVisible_)
    h += kShelfHeight;
  assistantShelfHeight_ = h;
}

void AssistantModel::openConversationFromHistory(const Uuid& id) {
  if (id == currentConversationID_) return;
  currentConversationID_ = id;
  conversation_.interruptConversation();
  std::optional<Conversation> stored;
  if (services_.history) stored = services_.history->loadConversation(id);
  realtimeConversationOngoing_ = stored && stored->isRealtime.value_or(false);
  setHistoryShelfVisible(false);
  resultShelfAnimated_ = false;
  setResultShelfVisible(true);
  changed();
}

void AssistantModel::onWindowWillClose() {
  if (isFilterShelfVisible_) return;
  startNewConversation();
}

void AssistantModel::startNewConversation() {
  // The pane saves the conversation it showed and, with nothing stored under the new id,
  // shows none until the next question.
  currentConversationID_ = Uuid::random();
  conversation_.interruptConversation();
  setHistoryShelfVisible(false);
  setResultShelfVisible(false);
  setFilterShelfVisible(false);
  disableQuestionInput_ = false;
  resultShelfAnimated_ = false;
  changed();
}

}  // namespace quillfern
