// Carries a typed question from submit to its finished answer: takes the filter tokens out,
// asks the maker's service whether it follows up an earlier question (and searches the
// rewritten text if so), runs the documents search (keyword hits joined with the nearest
// stored pieces, re-ranked), hands the results over at once and then has the answer written.
// It also answers the suggestions shown while the user types.
//
// Threads: `search` runs on its caller's task thread (see launchSearchTask), never on the
// main thread; every callback is called on that thread or on the thread that writes the
// answer, so the caller moves to the main thread before touching views. The manager keeps no
// state per question; questions of different submissions may run at once. Destroying the
// manager waits for the questions still running and stops the suggestions consumer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/Conversation.h"
#include "core/KeywordResult.h"
#include "core/SearchFilters.h"
#include "core/SearchResult.h"
#include "core/SingleQuery.h"
#include "core/SummaryResult.h"
#include "inference/LLModelHandler.h"
#include "runtime/Clock.h"
#include "runtime/ContentKey.h"
#include "search/QuestionModels.h"
#include "search/SearchTask.h"
#include "search/SingleMessageBuffer.h"
#include "search/SuggestionStream.h"
#include "search/SummaryManager.h"
#include "storage/SearchHelpers.h"
#include "storage/SqlStore.h"

namespace quillfern {

struct SearchCallbacks {
  // Once, with the results to show.
  std::function<void(std::vector<SearchResult>)> onResults;
  // While an answer is written: (more text or another answer follows, text so far of this
  // piece) -> true to let local generation go on.
  std::function<bool(bool, const std::string&)> onPartialSummary;
  // Once, last: (answer, absent) when answer text was produced, (absent, results) when none
  // was, ("No results found", empty) when there was nothing to answer from.
  std::function<void(std::optional<SummaryResult>, std::optional<std::vector<SearchResult>>)>
      onSummary;
  // Once, in place of the others, when the store could not be searched (a statement failed:
  // a full disk, a damaged file): the message for the question's status. Unset, onSummary
  // gets the message as its answer, so that a failure never reads as "No results found".
  std::function<void(std::string)> onFailed;
};

// Results and the wider context an answer is written from.
struct RetrievedResults {
  std::vector<SearchResult> queryResults;
  std::vector<SearchResult> expandedContext;
};

// The results of a question as the window first shows them: every result, in the order
// `retrieve` gives, the first kShownInFull with their excerpts and the others without (their
// rows show a title and a date). `complete` gives what `retrieve` gives for the same hits,
// every excerpt and the answer's context with them: the work of the results not shown,
// done when they are asked for.
struct ShownResults {
  std::vector<SearchResult> queryResults;
  std::function<RetrievedResults()> complete;
};

// A search that could not read the store.
struct SearchFailure {
  std::string message;  // for the user
};

class SearchManager {
 public:
  static constexpr std::uint64_t kWindowRadius = 5;   // neighbouring pieces on either side
  static constexpr std::size_t kSemanticJoin = 10;    // semantic rows of other documents
  static constexpr std::size_t kSuggestionHits = 30;  // keyword hits kept for suggestions
  static constexpr std::size_t kRerankLimit = 16;     // from here on, keyword scores order
  static constexpr std::size_t kIdBatch = 100;
  static constexpr std::size_t kShownInFull = 2;  // results the window shows with an excerpt
  static constexpr std::string_view kNoResults = "No results found";

  struct Config {
    SummaryManager::Config summary;
    // The key that opens stored excerpts; absent: asked of the keychain.
    std::optional<ContentKey> contentKey;
    // Whether answers may be written on this machine; null: platform::canRunLocalModels.
    std::function<bool()> canWriteAnswers;
    std::shared_ptr<Clock> clock;  // null: the current clock (suggestion stamps)
  };

  SearchManager(std::shared_ptr<SqlStore> store, std::shared_ptr<QuestionModels> llmHandler);
  SearchManager(std::shared_ptr<SqlStore> store, std::shared_ptr<QuestionModels> llmHandler,
                Config config);
  // Over the local models' handler itself, as the application builds it.
  SearchManager(std::shared_ptr<SqlStore> store, std::shared_ptr<LLModelHandler> llmHandler);
  SearchManager(std::shared_ptr<SqlStore> store, std::shared_ptr<LLModelHandler> llmHandler,
                Config config);
  ~SearchManager();
  SearchManager(const SearchManager&) = delete;
  SearchManager& operator=(const SearchManager&) = delete;

  // The whole road of one question (only its id, query and searchResults are read); the
  // conversation holds the earlier questions as they stood at submit.
  void search(const SingleQuery& query, const std::optional<Conversation>& conversation,
              SearchCallbacks callbacks);

  // The follow-up step: absent keeps the text, "" needs no new search, else the new text.
  std::optional<std::string> rewriteQuery(const std::string& text,
                                          const std::optional<Conversation>& conversation);
  std::vector<SearchResultCollection> searchCollections(const std::string& text,
                                                        const SearchFilters& filters);
  void summarize(const SingleQuery& query, const std::optional<Conversation>& conversation,
                 const std::optional<SearchResultCollection>& collection,
                 const SearchCallbacks& callbacks);

  // The documents search. With `suggestion` at most 30 keyword hits are used.
  RetrievedResults retrieve(const std::string& text, const SearchFilters& filters, bool suggestion);
  // The same search, its work bounded by what the window shows (see ShownResults); a failed
  // read of the store is a failure, not fewer results.
  std::expected<ShownResults, SearchFailure> retrieveShown(const std::string& text,
                                                           const SearchFilters& filters,
                                                           bool suggestion);
  // The two searches' hits: nearest pieces (none with a filter) and keyword documents.
  std::pair<std::vector<NearestPiece>, std::vector<KeywordResult>> searchHits(
      const std::string& text, const SearchFilters& filters, bool suggestion);
  // The whole road from the hits: every row read and turned into a result, then ordered.
  RetrievedResults retrieveFrom(const std::string& text, const std::vector<NearestPiece>& semantic,
                                const std::vector<KeywordResult>& keywordHits);
  // The shown results of the hits in the order retrieveFrom gives them, ordered from the
  // documents' scores and crawl rows before any piece is read; absent where that order cannot
  // be had so (fewer than kRerankLimit results, which the similarity orders, or rows that
  // disagree with their keyword rows), and retrieveFrom answers.
  std::optional<std::vector<SearchResult>> shownInOrder(
      const std::string& text, const std::vector<NearestPiece>& semantic,
      const std::vector<KeywordResult>& keywordHits);
  // Index rows with their windows: keyword-only pieces first, then the best semantic piece of
  // each keyword document, then the best semantic pieces of other documents.
  std::vector<IndexingWindow> mergeHits(const std::string& text,
                                        const std::vector<NearestPiece>& semanticHits,
                                        const std::vector<KeywordResult>& keywordHits);
  RetrievedResults rerank(const std::string& text, const std::vector<SearchResult>& results,
                          const std::unordered_map<Uuid, std::vector<IndexingEntry>>& windows,
                          const std::unordered_map<Uuid, std::uint64_t>& pieceIds);

  // The typing side: hands every change of the text, with the callback that shows its
  // suggestions.
  void suggest(std::string text, SuggestionCallback callback) {
    searchSuggestionsBuffer_.put(std::move(text), std::move(callback));
  }
  SingleMessageBuffer& searchSuggestionsBuffer() { return searchSuggestionsBuffer_; }
  double lastSearchSuggestionTimestamp() const;

  SummaryManager& summaryManager() { return summaryManager_; }
  const std::shared_ptr<QuestionModels>& llmHandler() const { return llmHandler_; }
  const std::shared_ptr<SqlStore>& store() const { return store_; }
  const SearchHelpers& searchHelpers() const { return searchHelpers_; }

 private:
  void consumeSuggestions(std::stop_token stop);

  std::shared_ptr<QuestionModels> llmHandler_;
  std::shared_ptr<SqlStore> store_;
  SearchHelpers searchHelpers_;
  SummaryManager summaryManager_;
  UserManager& userManager_;
  std::function<bool()> canWriteAnswers_;
  std::shared_ptr<Clock> clock_;

  SingleMessageBuffer searchSuggestionsBuffer_;
  std::optional<SuggestionStream> searchSuggestionsStream_;
  std::optional<SearchTask> searchSuggestionsTask_;
  mutable std::mutex suggestionMutex_;
  double lastSearchSuggestionTimestamp_ = 0;

  // Questions under way; the destructor waits for them to end.
  std::mutex runningMutex_;
  std::condition_variable runningChanged_;
  int running_ = 0;
};

}  // namespace quillfern
