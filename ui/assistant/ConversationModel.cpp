#include "ui/assistant/ConversationModel.h"

#include <map>

#include "runtime/AutoUpdater.h"
#include "runtime/MainQueue.h"
#include "runtime/UrlHelpers.h"

namespace quillfern {
namespace {
constexpr std::string_view kUpdateFlagKey = AutoUpdater::kFlagKey;

// A question whose answer was still coming when its conversation was saved has lost its run:
// loaded again, it is aborted, or it would wait for an answer that never comes.
void abortUnfinishedQueries(Conversation& conversation) {
  for (auto& q : conversation.queries) {
    if (q.status != QueryStatus::loading && q.status != QueryStatus::summaryPending &&
        q.status != QueryStatus::summaryStreaming)
      continue;
    q.status = QueryStatus::aborted;
    q.statusMessage = "Aborted";
  }
}

// What the user knows a file by: the last part of its address, its escapes decoded.
std::string attachedFileName(std::string_view fileURL) {
  const auto slash = fileURL.find_last_of('/');
  if (slash != std::string_view::npos && slash + 1 < fileURL.size())
    fileURL.remove_prefix(slash + 1);
  return percentDecode(fileURL);
}
}  // namespace

// Outlives the model: the search side may call a handler after the pane is gone.
struct ConversationModel::Shared {
  std::mutex mutex;
  bool alive = true;
  ConversationModel* model = nullptr;
  std::uint64_t showing = 0;
  // The questions of this showing whose answer may still come, each with whether its writing
  // goes on.
  std::map<Uuid, bool> live;

  bool isLive(std::uint64_t s, const Uuid& q) {
    std::lock_guard lock(mutex);
    return alive && showing == s && live.contains(q);
  }
  bool continueWriting(std::uint64_t s, const Uuid& q) {
    std::lock_guard lock(mutex);
    if (!alive || showing != s) return false;
    auto it = live.find(q);
    return it != live.end() && it->second;
  }
};

ConversationModel::ConversationModel(Bindings bindings, Services services)
    : bindings_(std::move(bindings)),
      services_(std::move(services)),
      feedback_(services_.feedback),
      shared_(std::make_shared<Shared>()) {
  shared_->model = this;
  auto& notices = services_.notices;
  if (notices.settings) {
    std::weak_ptr<Shared> weak = shared_;
    updateFlagToken_ = notices.settings->addChangeCallback(
        std::string(kUpdateFlagKey),
        [weak](const std::string&) { postToModel(weak, [](ConversationModel& m) {
                                       m.readUpdateFlag();
                                       m.changed();
                                     }); });
    newAppUpdateAvailable_ = notices.settings->getBool(kUpdateFlagKey).value_or(false);
  }
  if (notices.watchDownloadStatus) {
    std::weak_ptr<Shared> weak = shared_;
    notices.watchDownloadStatus([weak] {
      // Called on the main thread; the downloader keeps this call for good.
      auto shared = weak.lock();
      if (!shared) return;
      ConversationModel* model = nullptr;
      {
        std::lock_guard lock(shared->mutex);
        model = shared->alive ? shared->model : nullptr;
      }
      if (model) model->refreshDownloadText();
    });
  }
  if (notices.downloadStatusText) localModelDownloadText_ = notices.downloadStatusText();
}

ConversationModel::~ConversationModel() {
  if (services_.notices.settings && updateFlagToken_)
    services_.notices.settings->removeChangeCallback(updateFlagToken_);
  std::lock_guard lock(shared_->mutex);
  shared_->alive = false;
  shared_->model = nullptr;
}

double ConversationModel::now() const {
  return (services_.clock ? services_.clock : currentClock())->now();
}

std::uint64_t ConversationModel::showing() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->showing;
}

void ConversationModel::endShowing() {
  std::lock_guard lock(shared_->mutex);
  ++shared_->showing;
  shared_->live.clear();
}

void ConversationModel::stopSummaryStream(const Uuid& question) {
  std::lock_guard lock(shared_->mutex);
  if (auto it = shared_->live.find(question); it != shared_->live.end()) it->second = false;
}

bool ConversationModel::continueSummaryStream(const Uuid& question) const {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->live.find(question);
  return it != shared_->live.end() && it->second;
}

void ConversationModel::readUpdateFlag() {
  if (services_.notices.settings)
    newAppUpdateAvailable_ = services_.notices.settings->getBool(kUpdateFlagKey).value_or(false);
}

void ConversationModel::updateApplication() {
  // The setting stays: the notice goes only with "Dismiss" or once the update is dealt with.
  if (services_.notices.dismiss) services_.notices.dismiss();
  if (services_.notices.checkForUpdates) services_.notices.checkForUpdates();
}

void ConversationModel::dismissUpdateNotice() {
  if (services_.notices.settings) services_.notices.settings->setBool(kUpdateFlagKey, false);
  newAppUpdateAvailable_ = false;
  changed();
}

void ConversationModel::refreshDownloadText() {
  if (!services_.notices.downloadStatusText) return;
  auto text = services_.notices.downloadStatusText();
  if (text == localModelDownloadText_) return;
  localModelDownloadText_ = std::move(text);
  changed();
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
  feedback_.reset();
  if (!currentConversation_) loadOrCreateConversation();
  commitCurrentQuery();

  SingleQuery query;
  query.id = Uuid::random();
  query.query = bindings_.inputQuery ? *bindings_.inputQuery : std::string();
  query.status = QueryStatus::loading;
  query.statusMessage = "Searching...";
  if (bindings_.searchSuggestions) query.searchResults = *bindings_.searchSuggestions;
  currentQuery_ = query;
  std::uint64_t showing = 0;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->live[query.id] = true;  // its writing goes on until its own stop
    showing = shared_->showing;
  }
  scrollToLatestQuery();

  if (services_.search) {
    const Uuid questionId = query.id;
    std::weak_ptr<Shared> weak = shared_;
    // Every call checks, on the calling thread, that its question is still shown, and applies
    // its change on the main thread, where the model checks again.
    SearchCallbacks callbacks;
    callbacks.onResults = [weak, showing, questionId](std::vector<SearchResult> results) {
      postToModel(weak, [=, results = std::move(results)](ConversationModel& m) mutable {
        m.onSearchResults(showing, questionId, std::move(results));
      });
    };
    callbacks.onSummary = [weak, showing, questionId](
                              std::optional<SummaryResult> summary,
                              std::optional<std::vector<SearchResult>> results) {
      postToModel(weak, [=, summary = std::move(summary),
                         results = std::move(results)](ConversationModel& m) mutable {
        m.onSummary(showing, questionId, std::move(summary), std::move(results));
      });
    };
    callbacks.onFailed = [weak, showing, questionId](std::string message) {
      postToModel(weak, [=, message = std::move(message)](ConversationModel& m) mutable {
        m.onSearchFailed(showing, questionId, std::move(message));
      });
    };
    callbacks.onPartialSummary = [weak, showing, questionId](bool more,
                                                              const std::string& piece) {
      auto shared = weak.lock();
      if (!shared || !shared->isLive(showing, questionId)) return false;
      postToModel(weak, [=](ConversationModel& m) {
        m.onSummaryPiece(showing, questionId, more, piece);
      });
      return shared->continueWriting(showing, questionId);
    };
    if (isRealtimeConversation_) {
      // Answered from the conversation's own stores; with none open, an empty result only.
      if (services_.attachments)
        services_.attachments->query(query, currentConversation_, std::move(callbacks));
      else
        callbacks.onResults({});
    } else {
      services_.search->search(query, currentConversation_, std::move(callbacks));
    }
  }

  if (bindings_.inputQuery) bindings_.inputQuery->clear();
  changed();
}

void ConversationModel::commitCurrentQuery() {
  if (!currentQuery_) return;
  if (currentQuery_->status == QueryStatus::loading) {
    currentQuery_->status = QueryStatus::aborted;
    currentQuery_->statusMessage = "Aborted";
    // Set aside before its results came: its late calls change nothing.
    std::lock_guard lock(shared_->mutex);
    shared_->live.erase(currentQuery_->id);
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
    abortUnfinishedQueries(*stored);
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
  queriesChanged();
  // A conversation over attached files reopens its stored index.
  if (currentConversation_->isRealtime.value_or(false)) startRealtimeProcessing();
}

void ConversationModel::saveConversation() {
  if (!currentConversation_ || currentConversation_->queries.empty() || !services_.history) return;
  services_.history->saveConversation(*currentConversation_);
}

bool ConversationModel::onSearchResults(std::uint64_t showing, const Uuid& question,
                                        std::vector<SearchResult> results) {
  if (!shared_->isLive(showing, question) || !currentQuery_ || currentQuery_->id != question ||
      !currentConversation_)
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

bool ConversationModel::onSearchFailed(std::uint64_t showing, const Uuid& question,
                                       std::string message) {
  if (!shared_->isLive(showing, question) || !currentQuery_ || currentQuery_->id != question ||
      !currentConversation_)
    return false;
  currentQuery_->searchResults.clear();
  currentQuery_->status = QueryStatus::failed;
  currentQuery_->statusMessage = std::move(message);
  currentConversation_->mtime = now();
  currentConversation_->queries.push_back(std::move(*currentQuery_));
  currentQuery_.reset();
  {
    std::lock_guard lock(shared_->mutex);
    shared_->live.erase(question);  // nothing more comes of it
  }
  queriesChanged();
  scrollToLatestQuery();
  changed();
  return true;
}

SingleQuery* ConversationModel::liveQuery(std::uint64_t showing, const Uuid& question) {
  // A conversation left and loaded again holds the same ids, but the runs of its questions
  // ended with the leaving (pieces written meanwhile are gone): only this showing's are live.
  if (!shared_->isLive(showing, question) || !currentConversation_) return nullptr;
  auto& queries = currentConversation_->queries;
  // Newest first: the question answered is nearly always the last or close to it.
  for (auto it = queries.rbegin(); it != queries.rend(); ++it)
    if (it->id == question) return &*it;
  return nullptr;
}

bool ConversationModel::onSummary(std::uint64_t showing, const Uuid& question,
                                  std::optional<SummaryResult> summary,
                                  std::optional<std::vector<SearchResult>> results) {
  SingleQuery* q = liveQuery(showing, question);
  if (!q) return false;
  q->status = QueryStatus::ready;
  if (summary) {
    q->summary = std::move(summary);
  } else if (results) {
    q->summary.reset();
    q->searchResults = std::move(*results);
  }
  if ((!q->summary || q->summary->text.empty()) && !q->searchResults.empty()) {
    // No answer will come (no model wrote one, here or at the service): the row says so in
    // its status line over the results, rather than leaving the user to wait.
    q->summary.reset();
    q->status = QueryStatus::failed;
    q->statusMessage = std::string(kNoAnswerMessage);
  }
  if (!q->summary && q->searchResults.empty()) {
    // No answer could be written over nothing found (a follow-up answered from the history
    // when no model can answer): the row says so instead of standing bare.
    q->status = QueryStatus::noResults;
    q->statusMessage = "No results found";
  }
  {
    std::lock_guard lock(shared_->mutex);
    shared_->live.erase(question);  // its answer is complete
  }
  queriesChanged();
  changed();
  return true;
}

bool ConversationModel::onSummaryPiece(std::uint64_t showing, const Uuid& question, bool more,
                                       const std::string& piece) {
  SingleQuery* q = liveQuery(showing, question);
  if (!q) return false;
  if (!q->summary)
    q->summary = SummaryResult{Uuid::random(), piece, {}};
  else
    q->summary->text += piece;
  q->status = more ? QueryStatus::summaryStreaming : QueryStatus::ready;
  queriesChanged();
  changed();
  return shared_->continueWriting(showing, question);
}

void ConversationModel::scrollToLatestQuery() {
  if (!scrollHandle_) return;
  if (currentConversation_ && !currentConversation_->queries.empty())
    scrollHandle_(currentConversation_->queries.back().id.toString());
  if (currentQuery_) scrollHandle_(std::to_string(kCurrentQueryScrollID));
}

bool ConversationModel::showsFeedbackRow() const {
  if (!currentConversation_) return false;
  for (const auto& q : currentConversation_->queries) {
    // The search side's "No results found" stands in for an answer over nothing; it is not
    // one to judge.
    if (q.status.value_or(QueryStatus::ready) == QueryStatus::ready && q.summary &&
        !q.summary->text.empty() && q.summary->text != SearchManager::kNoResults)
      return true;
  }
  return false;
}

void ConversationModel::thumbsUp() {
  feedback_.thumbsUp();
  changed();
}

void ConversationModel::thumbsDown() {
  feedback_.thumbsDown(currentConversation_);
  changed();
}

void ConversationModel::grantFeedbackAccess() {
  feedback_.grantFeedbackAccess(currentConversation_);
  changed();
}

void ConversationModel::feedbackPromptClosed() { feedback_.promptClosed(); }

void ConversationModel::triggerRealtimeQueryProcessing() {
  ++realtimeProcessingRequests_;
  startRealtimeProcessing();
  changed();
}

void ConversationModel::postToModel(std::weak_ptr<Shared> weak,
                                    std::function<void(ConversationModel&)> apply) {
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
}

void ConversationModel::startRealtimeProcessing() {
  isRealtimeConversation_ = true;
  ++realtimeRun_;
  const Uuid wanted = bindings_.currentConversationID ? *bindings_.currentConversationID : Uuid();
  std::optional<Conversation> stored;
  if (services_.history) stored = services_.history->loadConversation(wanted);
  if (stored) abortUnfinishedQueries(*stored);
  // A conversation shown but not stored is replaced, its questions unsaved.
  currentConversation_ = stored;
  currentQuery_.reset();
  endShowing();
  const bool noFiles = !bindings_.realtimeQueryURLs || bindings_.realtimeQueryURLs->empty();
  if (!stored && noFiles) {
    conversationStatus_ = "No input files to process.";
    changed();
    reportRealtime(false);
    return;
  }
  if (stored) {
    queriesChanged();
    // A stored conversation keeps what it was indexed over: the new files are not parsed.
    reloadConversationIndex();
    return;
  }
  Conversation created;
  created.id = Uuid::random();
  created.ctime = created.mtime = now();
  created.isRealtime = true;
  currentConversation_ = created;
  if (bindings_.currentConversationID) *bindings_.currentConversationID = created.id;
  queriesChanged();
  processAttachedFiles();
}

void ConversationModel::processAttachedFiles() {
  processingRealtimeConversationWip_ = true;
  changed();
  if (!services_.attachments) {
    onFilesProcessed(realtimeRun_, 0);
    return;
  }
  const int run = realtimeRun_;
  std::weak_ptr<Shared> weak = shared_;  // the pipeline may report after the pane is gone
  services_.attachments->processFiles(
      currentConversation_->id, *bindings_.realtimeQueryURLs,
      [weak, run](const std::string& url) {
        postToModel(weak, [run, url](ConversationModel& m) { m.onFileProgress(run, url); });
      },
      [weak, run](std::vector<std::string> processed, std::vector<std::string>) {
        const auto count = processed.size();
        postToModel(weak, [run, count](ConversationModel& m) { m.onFilesProcessed(run, count); });
      });
}

void ConversationModel::reloadConversationIndex() {
  processingRealtimeConversationWip_ = true;
  changed();
  if (!services_.attachments) {
    onConversationRestored(realtimeRun_, false);
    return;
  }
  const int run = realtimeRun_;
  std::weak_ptr<Shared> weak = shared_;
  services_.attachments->loadConversationIndex(currentConversation_->id, [weak, run](bool found) {
    postToModel(weak, [run, found](ConversationModel& m) { m.onConversationRestored(run, found); });
  });
}

void ConversationModel::onFileProgress(int run, const std::string& fileURL) {
  if (run != realtimeRun_) return;
  conversationStatus_ = "Processing file " + attachedFileName(fileURL);
  changed();
}

void ConversationModel::onFilesProcessed(int run, std::size_t processed) {
  if (run == realtimeRun_) {
    conversationStatus_ = "Processed " + std::to_string(processed) + " files. Ready";
    processingRealtimeConversationWip_ = false;
    changed();
  }
  // Reported even for a conversation already left: the window waits for the end of parsing.
  reportRealtime(true);
}

void ConversationModel::onConversationRestored(int run, bool restored) {
  if (run == realtimeRun_) {
    conversationStatus_ =
        restored ? "Conversation restored. Ready" : "Unable to restore conversation";
    processingRealtimeConversationWip_ = false;
    changed();
  }
  reportRealtime(restored);
}

void ConversationModel::reportRealtime(bool succeeded) {
  if (bindings_.realtimeProcessingCallback) bindings_.realtimeProcessingCallback(succeeded);
}

void ConversationModel::interruptConversation() {
  commitCurrentQuery();
  saveConversation();
  if (services_.attachments) services_.attachments->reset();
  if (services_.resetRealtime) services_.resetRealtime();
  currentConversation_.reset();
  endShowing();
  if (bindings_.inputQuery) bindings_.inputQuery->clear();
  feedback_.reset();
  isRealtimeConversation_ = false;
  processingRealtimeConversationWip_ = false;
  conversationStatus_.clear();
  ++realtimeRun_;
  loadOrCreateConversation();
  changed();
}

}  // namespace quillfern
