#include "ui/assistant/ConversationModel.h"

#include "runtime/MainQueue.h"

namespace quillfern {

// Outlives the model: the search side may call a handler after the pane is gone.
struct ConversationModel::Shared {
  std::mutex mutex;
  bool alive = true;
  std::optional<Uuid> conversation;  // the conversation shown
  std::optional<Uuid> question;      // its newest question
  ConversationModel* model = nullptr;

  bool isLive(const Uuid& c, const Uuid& q) {
    std::lock_guard lock(mutex);
    return alive && conversation == c && question == q;
  }
};

ConversationModel::ConversationModel(Bindings bindings, Services services)
    : bindings_(std::move(bindings)),
      services_(std::move(services)),
      shared_(std::make_shared<Shared>()) {
  shared_->model = this;
}

ConversationModel::~ConversationModel() {
  std::lock_guard lock(shared_->mutex);
  shared_->alive = false;
  shared_->model = nullptr;
}

double ConversationModel::now() const {
  return (services_.clock ? services_.clock : currentClock())->now();
}

void ConversationModel::setLive(std::optional<Uuid> conversation, std::optional<Uuid> question) {
  std::lock_guard lock(shared_->mutex);
  shared_->conversation = conversation;
  shared_->question = question;
}

void ConversationModel::changed() {
  if (onChanged_) onChanged_();
}

void ConversationModel::queriesChanged() {
  if (currentConversation_ && bindings_.currentConversationQueryCountCallback)
    bindings_.currentConversationQueryCountCallback(
        static_cast<int>(currentConversation_->queries.size()));
}

void ConversationModel::triggerSearch() {
  if (services_.telemetry.trackEvent) services_.telemetry.trackEvent("triggerSearch", "");
  continueSummaryStream_.store(true);
  if (!currentConversation_) loadOrCreateConversation();
  commitCurrentQuery();

  SingleQuery query;
  query.id = Uuid::random();
  query.query = bindings_.inputQuery ? *bindings_.inputQuery : std::string();
  query.status = QueryStatus::loading;
  query.statusMessage = "Searching...";
  if (bindings_.searchSuggestions) query.searchResults = *bindings_.searchSuggestions;
  currentQuery_ = query;
  setLive(currentConversation_->id, query.id);
  scrollToLatestQuery();

  if (services_.search) {
    const Uuid conversationId = currentConversation_->id;
    const Uuid questionId = query.id;
    std::weak_ptr<Shared> weak = shared_;
    // Every call checks, on the calling thread, that its question is still the one shown, and
    // applies its change on the main thread, where the model checks again.
    auto post = [weak](std::function<void(ConversationModel&)> apply) {
      postToMain([weak, apply = std::move(apply)] {
        auto shared = weak.lock();
        if (!shared) return;
        ConversationModel* model = nullptr;
        {
          std::lock_guard lock(shared->mutex);
          model = shared->alive ? shared->model : nullptr;
        }
        if (model) apply(*model);
      });
    };
    SearchCallbacks callbacks;
    callbacks.onResults = [post, conversationId, questionId](std::vector<SearchResult> results) {
      post([=, results = std::move(results)](ConversationModel& m) mutable {
        m.onSearchResults(conversationId, questionId, std::move(results));
      });
    };
    callbacks.onSummary = [post, conversationId, questionId](
                              std::optional<SummaryResult> summary,
                              std::optional<std::vector<SearchResult>> results) {
      post([=, summary = std::move(summary),
            results = std::move(results)](ConversationModel& m) mutable {
        m.onSummary(conversationId, questionId, std::move(summary), std::move(results));
      });
    };
    callbacks.onPartialSummary = [weak, post, conversationId, questionId](
                                     bool more, const std::string& piece) {
      auto shared = weak.lock();
      if (!shared || !shared->isLive(conversationId, questionId)) return false;
      post(
          [=](ConversationModel& m) { m.onSummaryPiece(conversationId, questionId, more, piece); });
      std::lock_guard lock(shared->mutex);
      return shared->model && shared->model->continueSummaryStream_.load();
    };
    services_.search->search(query, currentConversation_, std::move(callbacks));
  }

  if (bindings_.inputQuery) bindings_.inputQuery->clear();
  changed();
}

void ConversationModel::commitCurrentQuery() {
  if (!currentQuery_) return;
  if (currentQuery_->status == QueryStatus::loading) {
    currentQuery_->status = QueryStatus::aborted;
    currentQuery_->statusMessage = "Aborted";
  }
  if (currentConversation_) {
    currentConversation_->queries.push_back(std::move(*currentQuery_));
    queriesChanged();
  }
  currentQuery_.reset();
  scrollToLatestQuery();
}

void ConversationModel::loadOrCreateConversation() {
  const Uuid wanted = bindings_.currentConversationID ? *bindings_.currentConversationID : Uuid();
  std::optional<Conversation> stored;
  if (services_.history) stored = services_.history->loadConversation(wanted);
  if (stored) {
    currentConversation_ = std::move(stored);
  } else {
    Conversation created;
    do created.id = Uuid::random();
    while (created.id == wanted);
    created.ctime = created.mtime = now();
    currentConversation_ = std::move(created);
    if (bindings_.currentConversationID)
      *bindings_.currentConversationID = currentConversation_->id;
  }
  // Attached-file conversations restore their stored index in their own pane; here the flag
  // only records what was loaded.
  isRealtimeConversation_ = currentConversation_->isRealtime.value_or(false);
  queriesChanged();
}

void ConversationModel::saveConversation() {
  if (!currentConversation_ || currentConversation_->queries.empty() || !services_.history) return;
  services_.history->saveConversation(*currentConversation_);
}

bool ConversationModel::onSearchResults(const Uuid& conversation, const Uuid& question,
                                        std::vector<SearchResult> results) {
  if (!shared_->isLive(conversation, question) || !currentQuery_ || currentQuery_->id != question ||
      !currentConversation_ || currentConversation_->id != conversation)
    return false;
  currentQuery_->searchResults = std::move(results);
  if (!currentQuery_->searchResults.empty()) {
    currentQuery_->status = QueryStatus::summaryPending;
    currentQuery_->statusMessage = "Loading summary";
    currentQuery_->summary = SummaryResult{Uuid::random(), "", {}};
  } else {
    currentQuery_->status = QueryStatus::noResults;
    currentQuery_->statusMessage = "No results found";
  }
  currentConversation_->mtime = now();
  currentConversation_->queries.push_back(std::move(*currentQuery_));
  currentQuery_.reset();
  queriesChanged();
  scrollToLatestQuery();
  changed();
  return true;
}

SingleQuery* ConversationModel::liveLastQuery(const Uuid& conversation, const Uuid& question) {
  // A conversation left and loaded again holds the same ids, but its questions' runs ended
  // with the leaving: only the run started here is live.
  if (!shared_->isLive(conversation, question) || !currentConversation_ ||
      currentConversation_->id != conversation || currentConversation_->queries.empty() ||
      currentQuery_)
    return nullptr;
  auto& last = currentConversation_->queries.back();
  return last.id == question ? &last : nullptr;
}

bool ConversationModel::onSummary(const Uuid& conversation, const Uuid& question,
                                  std::optional<SummaryResult> summary,
                                  std::optional<std::vector<SearchResult>> results) {
  SingleQuery* last = liveLastQuery(conversation, question);
  if (!last) return false;
  last->status = QueryStatus::ready;
  if (summary) {
    last->summary = std::move(summary);
  } else if (results) {
    last->summary.reset();
    last->searchResults = std::move(*results);
  }
  queriesChanged();
  changed();
  return true;
}

bool ConversationModel::onSummaryPiece(const Uuid& conversation, const Uuid& question, bool more,
                                       const std::string& piece) {
  SingleQuery* last = liveLastQuery(conversation, question);
  if (!last) return false;
  if (!last->summary)
    last->summary = SummaryResult{Uuid::random(), piece, {}};
  else
    last->summary->text += piece;
  last->status = more ? QueryStatus::summaryStreaming : QueryStatus::ready;
  queriesChanged();
  changed();
  return continueSummaryStream_.load();
}

void ConversationModel::scrollToLatestQuery() {
  if (!scrollHandle_) return;
  if (currentConversation_ && !currentConversation_->queries.empty())
    scrollHandle_(currentConversation_->queries.back().id.toString());
  if (currentQuery_) scrollHandle_(std::to_string(kCurrentQueryScrollID));
}

void ConversationModel::triggerRealtimeQueryProcessing() {
  ++realtimeProcessingRequests_;
  changed();
}

void ConversationModel::interruptConversation() {
  commitCurrentQuery();
  saveConversation();
  if (services_.resetRealtime) services_.resetRealtime();
  currentConversation_.reset();
  setLive(std::nullopt, std::nullopt);
  if (bindings_.inputQuery) bindings_.inputQuery->clear();
  isRealtimeConversation_ = false;
  loadOrCreateConversation();
  changed();
}

}  // namespace quillfern
