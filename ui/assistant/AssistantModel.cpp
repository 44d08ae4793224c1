/*
 * Holds the assistant window's state: the open shelves, the total height, the typed text and the
 * conversation on screen. Typed text enters through setInputQuery(), waits out a debounce and
 * becomes the partial query that feeds the suggestions, while submitQuery() hands the input
 * straight to the conversation pane. The visibility setters change one shelf and the height; their
 * callers close the shelves that may not stay open beside it. changed() tells the listener, as a
 * rule once an action is complete. The conversation pane and the suggestion shelf hold addresses
 * of members, so this object must outlive them and stay in place.
 */
#include "ui/assistant/AssistantModel.h"

#include <algorithm>

#include "core/ServiceDefinition.h"
#include "platform/UnicodeText.h"
#include "runtime/MainQueue.h"

namespace quillfern {
namespace {
namespace assistant_model {

// A dismiss given with the notices wins; the navigation's one only fills the gap, and may itself
// be unset.
ConversationModel::Notices paneNotices(const AssistantModel::Services& services) {
  auto notices = services.notices;
  if (!notices.dismiss) notices.dismiss = services.navigation.dismiss;
  return notices;
}

}  // namespace assistant_model
}  // namespace

// The pane shares the id, the query, the suggestions and the file list by address, so a change to
// these members is visible to it without a call. Its callbacks capture this object and must not
// run after it is gone.
AssistantModel::AssistantModel(Services services)
    : services_(std::move(services)),
      conversation_(ConversationModel::Bindings{
                        &currentConversationID_, &inputQuery_, &searchSuggestionList_,
                        [this](int count) { onConversationQueryCount(count); }, &realtimeQueryURLs_,
                        [this](bool ok) { onRealtimeProcessingFinished(ok); }},
                    ConversationModel::Services{
                        services_.search, services_.history, services_.telemetry, services_.clock,
                        services_.resetRealtime, services_.attachments, services_.feedback,
                        assistant_model::paneNotices(services_)}) {
  auto search = services_.search;
  changelog_ = std::make_unique<ChangelogModel>(ChangelogModel::Services{
      [search](RecentDataType type) {
        return search ? search->fetchRecentItems(type) : std::vector<SearchResult>{};
      },
      [this](bool hasContent) { onChangelogContent(hasContent); }, services_.hub});
  // Called for its side effect: there is no suggestion shelf yet, and false creates it.
  setRealtimeConversationOngoing(false);
}

AssistantModel::~AssistantModel() = default;

void AssistantModel::setRealtimeConversationOngoing(bool ongoing) {
  realtimeConversationOngoing_ = ongoing;
  // The suggestion shelf exists only outside conversations over attached files, and starts
  // empty each time it comes back.
  if (ongoing) {
    suggestions_.reset();
  } else if (!suggestions_) {
    // A shelf that already exists is kept, so repeated calls with false do not lose its state. It
    // reads partialQuery_ through the pointer, which is why requestSuggestions() takes no text.
    auto search = services_.search;
    suggestions_ = std::make_unique<SuggestionsModel>(
        &partialQuery_,
        [search](const std::string& text, std::function<void(std::vector<SearchResult>)> done) {
          if (search) search->suggest(text, std::move(done));
        },
        [this](bool found, std::vector<SearchResult> results) {
          onSuggestionsAvailable(found, std::move(results));
        });
  }
}

double AssistantModel::now() const {
  // The debounce and the quiet period after a submit both use this time, so a clock passed in
  // governs them together.
  return (services_.clock ? services_.clock : currentClock())->now();
}

void AssistantModel::changed() {
  if (onChanged_) onChanged_();
}

void AssistantModel::submitQuery() {
  if (inputQuery_.empty()) return;
  // Starts the quiet period that onDebouncedText() checks. An empty query has returned above and
  // starts none.
  lastSearchInitTimestamp_ = now();
  setHistoryShelfVisible(false);
  setFilterShelfVisible(false);
  setChangelogVisible(false);
  setSuggestionsAvailable(false);
  searchSuggestionsWIP_ = false;
  // Noted before the text is emptied, because afterwards nothing tells whether the suggestion
  // shelf still has to hear of a change.
  const bool cleared = !partialQuery_.empty();
  setPartialQuery("", false);
  // A follow-up question finds the shelf open and leaves the animation flag as it is.
  if (!isResultShelfVisible_) {
    resultShelfAnimated_ = true;
    setResultShelfVisible(true);
  }
  // The conversation pane starts the question from inputQuery and then empties it. The
  // question takes the suggestions last delivered as its first results, so the suggestion
  // shelf hears of the cleared text only after it.
  conversation_.triggerSearch();
  if (cleared && suggestions_) suggestions_->requestSuggestions();
  if (services_.telemetry.trackEvent) services_.telemetry.trackEvent("newAssistantRequest", "");
  changed();
}

void AssistantModel::setInputQuery(const std::string& text) {
  // Also ends the round trip with the filter shelf: its rewrites come back here through
  // applyFilterQuery() and are passed on to it again, until the text no longer changes.
  if (text == inputQuery_) return;
  inputQuery_ = text;
  publishTypedText(text);
  // The open filter shelf reads every new text, its own rewrites too.
  if (filters_) filters_->setInputQuery(inputQuery_);
  changed();
}

// Replaces both the waiting text and its time, so every change restarts the wait. Texts set at
// 10.0 and 10.1 lead to one delivery, due at 10.1 plus kDebounceSeconds.
void AssistantModel::publishTypedText(const std::string& text) { pendingText_ = {text, now()}; }

// The moment, on the clock of now(), from which deliverDueText() will hand the text on; empty
// while nothing waits.
std::optional<double> AssistantModel::pendingTextDue() const {
  if (!pendingText_) return std::nullopt;
  return pendingText_->second + kDebounceSeconds;
}

bool AssistantModel::deliverDueText() {
  if (!pendingText_ || now() < pendingText_->second + kDebounceSeconds) return false;
  // Taken out and cleared before the delivery, so that a text published in reaction to it is not
  // wiped afterwards.
  auto text = std::move(pendingText_->first);
  pendingText_.reset();
  onDebouncedText(text);
  return true;
}

void AssistantModel::onDebouncedText(const std::string& text) {
  // Drops the emptying of the field after a submit and anything typed just before it.
  if (now() - lastSearchInitTimestamp_ < kSubmitQuietSeconds) return;
  // Set before the partial query changes: if results came back within that call, setting the flag
  // later would leave it on.
  if (!text.empty()) searchSuggestionsWIP_ = true;
  setPartialQuery(text);
  changed();
}

// Equal text is ignored. A caller that passes false for tellSuggestions has to call
// requestSuggestions() itself, as submitQuery() does.
void AssistantModel::setPartialQuery(const std::string& text, bool tellSuggestions) {
  if (text == partialQuery_) return;
  partialQuery_ = text;
  onPartialQueryChanged();
  // The suggestion shelf watches the same text.
  if (tellSuggestions && suggestions_) suggestions_->requestSuggestions();
}

void AssistantModel::onPartialQueryChanged() {
  if (partialQuery_.empty()) searchSuggestionsWIP_ = false;
}

void AssistantModel::onSuggestionsAvailable(bool found, std::vector<SearchResult> results) {
  searchSuggestionsWIP_ = false;
  // Stored even when found is false, and before the shelf changes, so whoever reacts to the shelf
  // sees the new list. The conversation pane reads it through its binding.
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
    // Suggestions take the place of the other lower shelves; the result shelf may stay open above
    // them.
    setHistoryShelfVisible(false);
    setChangelogVisible(false);
  }
  updateShelfHeight();
}

void AssistantModel::toggleFilterShelf() {
  setFilterShelfVisible(!isFilterShelfVisible_);
  // Opening makes this the only lower shelf and empties the partial query. inputQuery_ keeps its
  // text, because the filters work on it.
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
  if (!visible) {
    filters_.reset();
    return;
  }
  // Each opening starts from the shelf's initial values and reads the query at once.
  ++filterShelfOpenings_;
  filters_ = std::make_unique<SearchFiltersModel>(
      inputQuery_,
      SearchFiltersModel::Services{[this](const std::string& text) { applyFilterQuery(text); },
                                   services_.clock});
  // Kept apart from the construction: a rewrite made here returns through applyFilterQuery() to
  // setInputQuery(), which needs filters_ to be assigned by then.
  filters_->appear();
}

void AssistantModel::onFilterShelfChanged() {
  // The query field gives up the focus while the filters are open and gets it back when they
  // close.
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
    triggerHistory_ = !triggerHistory_;
    // The conversation on screen belongs in the history too, not only those left before.
    conversation_.saveConversation();
    // A new shelf each time it opens; its first load is the one of coming on screen.
    history_ = std::make_unique<HistoryModel>(
        services_.history ? services_.history->store() : nullptr, services_.clock,
        [this](const Uuid& id) { openConversationFromHistory(id); });
    // Comes after the save above, so that this load can find the conversation just saved.
    history_->loadRecentConversations();
  }
  changed();
}

// A close by hand is remembered while there is content, so that onChangelogContent() does not
// reopen the shelf; opening it by hand lifts that. Shelves that push the changelog aside use
// setChangelogVisible() and do not count as such a close.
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
  // The result shelf counts here as well, so the changelog opens by itself only in an otherwise
  // bare window.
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

// Closing leaves history_ alive, unlike filters_ for the filter shelf.
// openConversationFromHistory() closes the shelf from a callback of that very object, which must
// not be destroyed while it runs.
void AssistantModel::setHistoryShelfVisible(bool visible) {
  if (visible == isHistoryShelfVisible_) return;
  isHistoryShelfVisible_ = visible;
  updateShelfHeight();
}

void AssistantModel::setChangelogVisible(bool visible) {
  if (visible == isChangelogVisible_) return;
  isChangelogVisible_ = visible;
  updateShelfHeight();
  // Equal values have returned above, so the changelog hears of real changes only.
  changelog_->onVisibilityChanged(visible);
}

bool AssistantModel::isAnyShelfOpen() const {
  return isFilterShelfVisible_ || isResultShelfVisible_ || isHistoryShelfVisible_ ||
         isChangelogVisible_ || isSearchSuggestionsAvailable_;
}

// Worked out afresh from the flags, so no order of opening and closing can make the height drift.
// The bare field takes 60 and the accounts notice raises that to 130; with results and a lower
// shelf, kResultShelfHeight and lowerShelfHeight() are added. The lower shelf counts once,
// whichever flag is set.
void AssistantModel::updateShelfHeight() {
  int h = showMissingAccountsMessage_ ? 130 : 60;
  if (isResultShelfVisible_) h += kResultShelfHeight;
  if (isLowerShelfOpen()) h += lowerShelfHeight();
  assistantShelfHeight_ = h;
}

// Leaves out the result shelf, which has its own share of the height.
bool AssistantModel::isLowerShelfOpen() const {
  return isHistoryShelfVisible_ || isFilterShelfVisible_ || isSearchSuggestionsAvailable_ ||
         isChangelogVisible_;
}

void AssistantModel::setLowerShelfContentHeight(std::optional<int> height) {
  if (height == lowerShelfContentHeight_) return;
  lowerShelfContentHeight_ = height;
  updateShelfHeight();
}

// Without a reported content height the shelf gets kShelfHeight. A reported one is held between
// the two limits, so short content shrinks the shelf but long content cannot push it past
// kShelfHeight.
int AssistantModel::lowerShelfHeight() const {
  if (!lowerShelfContentHeight_) return kShelfHeight;
  return std::clamp(*lowerShelfContentHeight_, kLeastShelfHeight, kShelfHeight);
}

void AssistantModel::placeLowerShelf(int roomBelow) {
  // An exact fit stays below: for a shelf height of 300, a room of 300 keeps it there and 299 puts
  // it above.
  lowerShelfAbove_ = roomBelow < lowerShelfHeight();
}

void AssistantModel::openConversationFromHistory(const Uuid& id) {
  if (id == currentConversationID_) return;
  // The new id is set before the interrupt, as in startNewConversation(), because the pane reads
  // it through its binding when it changes over.
  currentConversationID_ = id;
  conversation_.interruptConversation();
  std::optional<Conversation> stored;
  if (services_.history) stored = services_.history->loadConversation(id);
  // No history service, no stored record and a record without the isRealtime value all count as an
  // ordinary conversation.
  setRealtimeConversationOngoing(stored && stored->isRealtime.value_or(false));
  setHistoryShelfVisible(false);
  // Switched off before the shelf opens, so a stored conversation appears without the animation a
  // new question gets.
  resultShelfAnimated_ = false;
  setResultShelfVisible(true);
  changed();
}

void AssistantModel::onWindowWillClose() {
  // Files still being parsed or an open filter shelf keep the conversation over a close; otherwise
  // the next opening starts afresh.
  if (realtimeParsingWIP_) return;
  if (isFilterShelfVisible_) return;
  startNewConversation();
}

void AssistantModel::onWindowActivation(ControlActiveState state) {
  // Any state other than inactive counts as an activation.
  if (state == ControlActiveState::inactive) return;
  followLastOpenedView();
  submitRealtimeQuery();
  indexingNotice();
  ++triggerChangelogRefresh_;
  changelog_->onRefreshTrigger();
  changed();
}

void AssistantModel::followLastOpenedView() {
  const auto& nav = services_.navigation;
  const auto page = nav.pageToNavigateTo ? nav.pageToNavigateTo() : std::nullopt;
  // The assistant's own page is nothing to follow; going on would reopen this window and then
  // dismiss it.
  if (!page || *page == "assistant-window") return;
  if (nav.openWindow) nav.openWindow(*page);
  if (nav.dismiss) nav.dismiss();
}

void AssistantModel::submitRealtimeQuery() {
  auto batch =
      services_.popSubmittedFiles ? services_.popSubmittedFiles() : std::vector<std::string>{};
  // No files, or no source for them, turns the window back to ordinary search, which brings the
  // suggestion shelf back if it was gone.
  if (batch.empty()) {
    // The signal of an earlier batch stays given: the counter is not taken back.
    setRealtimeConversationOngoing(false);
    changed();
    return;
  }
  // All of this is in place before triggerRealtimeQueryProcessing(), because the pane reads the
  // file list through its binding. Should it finish within that call, lines placed after it would
  // overwrite what onRealtimeProcessingFinished() had set.
  realtimeParsingWIP_ = true;
  realtimeQueryURLs_ = std::move(batch);
  ++triggerRealtimeQueryProcessing_;
  disableQuestionInput_ = true;
  setRealtimeConversationOngoing(true);
  hideSecondaryShelves();
  if (!isResultShelfVisible_) {
    resultShelfAnimated_ = true;
    setResultShelfVisible(true);
  }
  conversation_.triggerRealtimeQueryProcessing();
  if (services_.telemetry.trackEvent) services_.telemetry.trackEvent("newRealtimeQueryRequest", "");
  changed();
}

// Leaves the result shelf and the partial query alone, since its caller needs the results in view.
void AssistantModel::hideSecondaryShelves() {
  setFilterShelfVisible(false);
  setHistoryShelfVisible(false);
  setChangelogVisible(false);
  setSuggestionsAvailable(false);
}

void AssistantModel::onRealtimeProcessingFinished(bool succeeded) {
  // Cleared on failure too; otherwise onWindowWillClose() would never start the new conversation
  // that unlocks the field.
  realtimeParsingWIP_ = false;
  // After a failure the field stays disabled until a new conversation.
  if (succeeded) disableQuestionInput_ = false;
  changed();
}

void AssistantModel::prepareOnAppear() {
  focusOnInputField_ = true;
  indexingNotice();
  changed();
}

const std::vector<QuickLinkDefinition>& AssistantModel::quickLinkOptions() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<QuickLinkDefinition> options{
      {"Google", "google_logo", 1}, {"Microsoft", "microsoft_logo", 4}, {"Slack", "slack_logo", 3}};
  return options;
}

// Assumes no accounts and a visible notice, then takes back what the partition disproves. The flag
// is written directly and not through setShowMissingAccountsMessage(), so each way out after that
// updates the height itself.
void AssistantModel::indexingNotice() {
  if (!services_.registry) return;
  noConfiguredAccounts_ = true;
  showMissingAccountsMessage_ = true;
  const auto partition = services_.registry->partitionServicesByCrawlState();
  if (partition.all.empty()) {  // the invitation
    updateShelfHeight();
    changed();
    return;
  }
  noConfiguredAccounts_ = false;
  // A re-crawl does not count: those accounts were searchable once.
  std::vector<Uuid> pending = partition.neverCrawled;
  // Accounts never crawled stay in front, so one of them gives the notice its name whenever there
  // is one.
  pending.insert(pending.end(), partition.firstCrawlRunning.begin(),
                 partition.firstCrawlRunning.end());
  if (pending.empty()) {
    showMissingAccountsMessage_ = false;
    updateShelfHeight();
    changed();
    return;
  }
  const auto first = services_.registry->findService(pending.front());
  if (!first) {  // gone meanwhile: the notice keeps its text
    updateShelfHeight();
    changed();
    return;
  }
  // Cut by what the user sees as characters, never inside one.
  std::string name = first->serviceDisplayName;
  // A name of exactly kNoticeNameLimit characters stays whole; the dots of a cut name come on top
  // of the limit.
  if (platform::graphemeCount(name) > kNoticeNameLimit)
    name = platform::graphemePrefix(name, kNoticeNameLimit) + "...";
  std::string text = "Indexing " + name;
  // The account named is not counted again: three pending give "and 2 more accounts", two give
  // "and 1 more account", and one adds nothing.
  if (pending.size() >= 2) {
    const auto more = pending.size() - 1;
    text += " and " + std::to_string(more) + " more account" + (more > 1 ? "s" : "");
  }
  text += " - results may be incomplete till completed";
  missingAccountsMessage_ = std::move(text);
  showMissingAccountsMessage_ = true;
  updateShelfHeight();
  changed();
}

// The text is the reason why the service cannot be added, and an empty result means that it can.
// Without notSetUpText no service is ruled out.
std::optional<std::string> AssistantModel::quickAddUnavailable(std::int64_t serviceCode) const {
  return services_.notSetUpText ? services_.notSetUpText(serviceCode) : std::nullopt;
}

void AssistantModel::quickAddAccount(std::int64_t serviceCode) {
  // A sign-in could only fail, after opening a page that says something misleading.
  if (quickAddUnavailable(serviceCode)) return;
  // A quick add asks for every source of the definition. An unknown code gives an empty list, and
  // the request still goes out.
  std::vector<std::int64_t> sources;
  const auto& definitions = serviceDefinitions();
  if (auto it = definitions.find(serviceCode); it != definitions.end())
    for (const auto& [number, label] : it->second.sources) sources.push_back(number);
  if (!services_.addAccount) return;
  // The sign-in may end after this model is gone, so the callback holds a weak handle. It is
  // locked inside the posted task, at the moment of use, and not when the result comes in.
  std::weak_ptr<AssistantModel*> weak = handle_;
  services_.addAccount(serviceCode, std::move(sources), [weak] {
    // Whatever the result, the account window comes up to show it.
    postToMain([weak] {
      if (auto handle = weak.lock()) (*handle)->openAccountManager();
    });
  });
}

// Asks for the window through the notification centre, the shared one if none was passed in, and
// then dismisses this one.
void AssistantModel::openAccountManager() {
  auto* hub = services_.hub ? services_.hub : &QuillfernNotificationCenter::shared();
  hub->post("invoke_window", std::string("account-manager-window"));
  if (services_.navigation.dismiss) services_.navigation.dismiss();
}

void AssistantModel::startNewConversation() {
  // The pane saves the conversation it showed and, with nothing stored under the new id,
  // shows none until the next question.
  currentConversationID_ = Uuid::random();
  conversation_.interruptConversation();
  setHistoryShelfVisible(false);
  setResultShelfVisible(false);
  setFilterShelfVisible(false);
  // Lifts the lock that submitRealtimeQuery() put on the field. realtimeConversationOngoing_ stays
  // as it is; the next activation without files drops it.
  disableQuestionInput_ = false;
  resultShelfAnimated_ = false;
  changed();
}

}  // namespace quillfern
