/*
 * Runs one question from start to end on the calling thread, and answers typing suggestions on a
 * task of its own. `search` picks the text to look for, reports the results, and passes them to
 * `summarize`, which blocks until the summary manager has completed or failed. Suggestions flow
 * from the buffer through the stream to `consumeSuggestions`, which the constructor starts and the
 * destructor stops. Two pieces of state are shared between threads, each under its own mutex: the
 * count of running questions, which holds back destruction, and the stamp of the last suggestion
 * list shown.
 */
#include "search/SearchManager.h"

#include <latch>

#include "core/SearchFilterParser.h"
#include "platform/MachineHardware.h"
#include "runtime/Keychain.h"
#include "search/LLModelQuestionModels.h"

namespace quillfern {
namespace {

constexpr const char* kLoadingSummary = "Loading summary...";

// Counts a question under way for the manager's destructor.
class RunningQuestion {
 public:
  RunningQuestion(std::mutex& mutex, std::condition_variable& changed, int& running)
      : mutex_(mutex), changed_(changed), running_(running) {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  ~RunningQuestion() {
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    changed_.notify_all();
  }
  RunningQuestion(const RunningQuestion&) = delete;
  RunningQuestion& operator=(const RunningQuestion&) = delete;

 private:
  std::mutex& mutex_;
  std::condition_variable& changed_;
  int& running_;
};

// Carries over only the id; status, summary and the other fields keep their defaults. The text is
// passed separately because the answer is written for the filter-free or rewritten wording, not
// for what was typed.
SingleQuery copyForAnswer(const SingleQuery& query, std::string text,
                          std::vector<SearchResult> results) {
  SingleQuery copy;
  copy.id = query.id;
  copy.query = std::move(text);
  copy.searchResults = std::move(results);
  return copy;
}

}  // namespace

SearchManager::SearchManager(std::shared_ptr<SqlStore> store,
                             std::shared_ptr<QuestionModels> llmHandler)
    : SearchManager(std::move(store), std::move(llmHandler), Config{}) {}

SearchManager::SearchManager(std::shared_ptr<SqlStore> store,
                             std::shared_ptr<LLModelHandler> llmHandler)
    : SearchManager(std::move(store), LLModelQuestionModels::over(std::move(llmHandler)),
                    Config{}) {}

SearchManager::SearchManager(std::shared_ptr<SqlStore> store,
                             std::shared_ptr<LLModelHandler> llmHandler, Config config)
    : SearchManager(std::move(store), LLModelQuestionModels::over(std::move(llmHandler)),
                    std::move(config)) {}

// The other constructors end here. Members are built in the header's order, so `store_` and
// `llmHandler_` are already set when the helpers and the summary manager take them; reordering the
// declarations would break that. The keychain is asked only when the config brings no key. The
// user manager is kept by reference and must outlive this object.
SearchManager::SearchManager(std::shared_ptr<SqlStore> store,
                             std::shared_ptr<QuestionModels> llmHandler, Config config)
    : llmHandler_(std::move(llmHandler)),
      store_(std::move(store)),
      searchHelpers_(store_, config.contentKey ? *config.contentKey : encryptionKey()),
      summaryManager_(llmHandler_, config.summary),
      userManager_(config.summary.userManager ? *config.summary.userManager
                                              : UserManager::shared()),
      canWriteAnswers_(config.canWriteAnswers ? std::move(config.canWriteAnswers)
                                              : [] { return platform::canRunLocalModels(); }),
      clock_(config.clock ? std::move(config.clock) : currentClock()) {
  searchSuggestionsStream_.emplace([this](std::shared_ptr<SuggestionContinuation> continuation) {
    searchSuggestionsBuffer_.attach(std::move(continuation));
  });
  // Started last: the consumer reads the stream, the mutex and the stamp from its first step, so
  // all of them must exist before it runs.
  searchSuggestionsTask_ =
      launchSearchTask(std::nullopt, [this](std::stop_token stop) { consumeSuggestions(stop); });
}

SearchManager::~SearchManager() {
  // The consumer uses members of this object, so it has to be over before they go. Cancelling
  // tells a search in progress to stop at its next check, finishing the stream gives a waiting
  // `next` its end, and only then is the task waited for.
  searchSuggestionsTask_->cancel();
  searchSuggestionsStream_->continuation()->finish();
  searchSuggestionsTask_->wait();
  // The consumer is not part of this count, hence the second wait. Only calls that have entered
  // `search` are counted, so no new one may begin once destruction has started.
  std::unique_lock lock(runningMutex_);
  runningChanged_.wait(lock, [&] { return running_ == 0; });
}

double SearchManager::lastSearchSuggestionTimestamp() const {
  std::lock_guard lock(suggestionMutex_);
  return lastSearchSuggestionTimestamp_;
}

void SearchManager::search(const SingleQuery& query,
                           const std::optional<Conversation>& conversation,
                           SearchCallbacks callbacks) {
  // Counted before any other member is used, and uncounted on every return below as well as on an
  // exception.
  RunningQuestion running(runningMutex_, runningChanged_, running_);
  // The filters come off before the rewrite, so the follow-up step sees only the words. They are
  // kept in `parsed` and still narrow the search when the text is replaced.
  const auto parsed = parseSearchFilters(query.query, /*keepSenderCase=*/false);
  const auto rewritten = rewriteQuery(parsed.text, conversation);
  std::string text = parsed.text;
  if (rewritten && rewritten->empty()) {
    // A follow-up that needs no new search: the previous question's results again, and an
    // answer from the conversation so far.
    std::vector<SearchResult> previous;
    if (conversation && !conversation->queries.empty()) {
      previous = conversation->queries.back().searchResults;
    }
    if (callbacks.onResults) callbacks.onResults(previous);
    // Without a collection, `summarize` turns to the conversation history, or reports no results
    // if there is none.
    summarize(copyForAnswer(query, parsed.text, previous), conversation, std::nullopt, callbacks);
    return;
  }
  if (rewritten) text = *rewritten;

  // The results the window shows first; the others' excerpts and the answer's context are
  // read only when an answer is to be written from them.
  auto shown = retrieveShown(text, parsed.filters, /*suggestion=*/false);
  if (!shown) {
    if (callbacks.onFailed) {
      callbacks.onFailed(shown.error().message);
    } else if (callbacks.onSummary) {
      callbacks.onSummary(SummaryResult{Uuid::random(), shown.error().message, {}},
                          std::vector<SearchResult>{});
    }
    return;
  }
  std::vector<SearchResult> results = std::move(shown->queryResults);
  if (callbacks.onResults) callbacks.onResults(results);
  // Asked only after the results have been handed over, so a machine that cannot write answers
  // still shows what was found.
  if (!canWriteAnswers_()) {
    if (callbacks.onSummary) callbacks.onSummary(std::nullopt, std::move(results));
    return;
  }
  std::optional<SearchResultCollection> general;
  if (!results.empty()) {
    // The result list was moved out of `shown` above; `complete` does not need it, as it holds the
    // hits, or the finished retrieval, itself. When the shown order was found without the full
    // retrieval, this call does that work now.
    auto whole = shown->complete();
    general = SearchResultCollection{std::move(whole.queryResults),
                                     std::move(whole.expandedContext), SearchResultType::General};
  }
  summarize(copyForAnswer(query, text, query.searchResults), conversation, general, callbacks);
}

std::optional<std::string> SearchManager::rewriteQuery(
    const std::string& text, const std::optional<Conversation>& conversation) {
  // In these cases the text comes back unchanged and no model is asked. A first question has
  // nothing to follow up.
  if (userManager_.isAccountLocked() || text.empty() || !conversation ||
      conversation->queries.empty()) {
    return text;
  }
  // Oldest first, a user turn for each question and an assistant turn only where a summary exists.
  // Two earlier questions of which only the first was answered give three entries: user,
  // assistant, user.
  std::vector<PreviousLLMInteraction> history;
  for (const auto& earlier : conversation->queries) {
    history.push_back({LLMInteractionRoles::user, earlier.query});
    if (earlier.summary) history.push_back({LLMInteractionRoles::assistant, earlier.summary->text});
  }
  return summaryManager_.rewriteFollowupQuestion(text, history);
}

// Gives one collection even when nothing was found; its lists are then empty.
std::vector<SearchResultCollection> SearchManager::searchCollections(const std::string& text,
                                                                     const SearchFilters& filters) {
  // One kind of collection exists; it is gathered as the others would be, in finishing order.
  auto retrieved = retrieve(text, filters, /*suggestion=*/false);
  return {SearchResultCollection{std::move(retrieved.queryResults),
                                 std::move(retrieved.expandedContext), SearchResultType::General}};
}

void SearchManager::summarize(const SingleQuery& query,
                              const std::optional<Conversation>& conversation,
                              const std::optional<SearchResultCollection>& collection,
                              const SearchCallbacks& callbacks) {
  std::vector<SearchResultCollection> collections;
  std::vector<SearchResult> results;
  if (collection) {
    collections.push_back(*collection);
    results = collection->queryResults;
  } else if (conversation && !conversation->queries.empty()) {
    // Nothing found, but the answer can rest on the conversation history.
    collections.push_back(SearchResultCollection{{}, {}, SearchResultType::General});
  } else {
    if (callbacks.onSummary) {
      callbacks.onSummary(SummaryResult{Uuid::random(), std::string(kNoResults), {}}, results);
    }
    return;
  }

  // The completion handler may run on another thread and reaches these locals by reference. They
  // stay valid because each round waits for its handler before going on.
  std::mutex answerMutex;
  std::string answer;
  for (std::size_t i = 0; i < collections.size(); ++i) {
    const auto& c = collections[i];
    SingleQuery copy = query;
    copy.searchResults = c.queryResults;
    copy.expandedContext = c.expandedContext;
    copy.status = QueryStatus::loading;
    copy.statusMessage = kLoadingSummary;

    // Left exactly once, by the completion or the error handler.
    auto left = std::make_shared<std::latch>(1);
    const bool notLast = i + 1 < collections.size();
    SummaryManager::Handlers handlers;
    // The text is appended before the count drops, and nothing local is touched afterwards. The
    // latch is held by value, since the waiter may wake and release its own pointer while
    // `count_down` is still returning.
    handlers.onComplete = [&, left](std::optional<std::string> text) {
      if (text) {
        std::lock_guard lock(answerMutex);
        answer += *text;
      }
      left->count_down();
    };
    // The message is dropped: a failed piece adds no text, and if no other piece does, the results
    // are reported without an answer.
    handlers.onError = [left](std::string) { left->count_down(); };
    // With two collections, the last partial of the first arrives with `more` false but is passed
    // on as true, and that of the second as false. With one collection the flag passes unchanged.
    // An unset callback lets generation continue.
    handlers.onPartial = [&callbacks, notLast](bool more, const std::string& text) {
      return callbacks.onPartialSummary ? callbacks.onPartialSummary(more || notLast, text) : true;
    };
    summaryManager_.summarize(copy, c.type != SearchResultType::Calendar, conversation,
                              std::move(handlers));
    // Waiting inside the loop writes one piece at a time, so the pieces join in collection order.
    left->wait();
  }

  std::string text;
  {
    std::lock_guard lock(answerMutex);
    text = answer;
  }
  if (!callbacks.onSummary) return;
  if (!text.empty()) {
    callbacks.onSummary(SummaryResult{Uuid::random(), text, {}}, std::nullopt);
  } else {
    callbacks.onSummary(std::nullopt, results);
  }
}

void SearchManager::consumeSuggestions(std::stop_token stop) {
  while (auto element = searchSuggestionsStream_->next(stop)) {
    // Taken before the search, so the stamp tells when the text was picked up, not when its
    // results were ready.
    const double stamp = clock_->now();
    const auto parsed = parseSearchFilters(element->first, /*keepSenderCase=*/false);
    const std::string stripped = stripSearchFilterTokens(parsed.text);
    if (stop.stop_requested()) continue;
    auto shown = retrieveShown(stripped, parsed.filters, /*suggestion=*/true);
    // A list that could not be read is no list: the one shown stays until a search succeeds.
    if (!shown) continue;
    auto results = std::move(shown->queryResults);
    bool newer = false;
    {
      std::lock_guard lock(suggestionMutex_);
      // Strictly later: with 12.0 recorded, a list stamped 12.5 is shown and another stamped 12.0
      // is dropped.
      if (stamp > lastSearchSuggestionTimestamp_) {
        lastSearchSuggestionTimestamp_ = stamp;
        newer = true;
      }
    }
    // Called with the mutex released, so the callback may itself ask for
    // `lastSearchSuggestionTimestamp` without a deadlock.
    if (newer && element->second) element->second(std::move(results));
  }
}

}  // namespace quillfern
