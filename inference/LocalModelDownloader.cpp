/*
 * Keeps the chat model file in place from a background thread. Each pass downloads the models not
 * yet finished through DownloadManager, and failed passes repeat after a growing wait. A complete
 * pass deletes other .gguf files from the model folder, then the thread sleeps until the observer
 * sees a post and starts over. The thread, the download callbacks and the main queue meet in one
 * State under its mutex, with one condition variable to wake the thread. Status reaches listeners
 * through the main queue.
 */
#include "inference/LocalModelDownloader.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/EventPayloads.h"
#include "inference/ModelVerification.h"
#include "platform/MachineHardware.h"
#include "platform/XdgFolders.h"
#include "runtime/DownloadManager.h"
#include "runtime/LLMConfig.h"
#include "runtime/MainQueue.h"
#include "runtime/NetworkMonitor.h"
#include "runtime/UserData.h"

#ifndef QUILLFERN_CHAT_MODEL_SHA256
#define QUILLFERN_CHAT_MODEL_SHA256 ""
#endif

namespace quillfern {

// Held by shared_ptr so that the loop owns it independently of the downloader. Callbacks and
// queued tasks hold weak pointers and do nothing to it once it is gone.
struct LocalModelDownloader::State {
  Config config;
  // Not owned; it has to outlive the loop, which posts to it.
  QuillfernNotificationCenter* hub = nullptr;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<CurlSession> session;
  // Created only when the config brings no isOnline; online() relies on exactly one of the two
  // being there.
  std::unique_ptr<NetworkMonitor> monitor;
  std::shared_ptr<ModelDownloadNotificationObserver> observer =
      std::make_shared<ModelDownloadNotificationObserver>();

  // Guards the list, the published status, the listeners, the wait and the counters. The config,
  // hub, clock and session are set before the thread starts and only read afterwards, so they need
  // no lock.
  mutable std::mutex mutex;
  std::condition_variable_any changed;  // a download ended, "missing_model" came
  std::vector<LocalModelInfo> modelList;
  std::optional<ModelDownloadStatus> downloadStatus;  // as published on the main queue
  std::vector<std::function<void()>> listeners;
  // The wait after the next failed pass, not the one now running.
  double failureWait = kFirstFailureWait;
  int passes = 0;
  int finishedDownloads = 0;
  bool waitingForMissingModel = false;

  bool online() const {
    return config.isOnline ? config.isOnline() : monitor->isNetworkAvailable();
  }
};

namespace {

// A model in one of these states is skipped by a pass; any other state, a failure included, is
// tried again.
bool finished(DownloadManagerStatus status) {
  return status == DownloadManagerStatus::DownloadComplete ||
         status == DownloadManagerStatus::NoDownloadNeeded;
}

}  // namespace

std::string_view LocalModelDownloader::configuredChecksum() { return QUILLFERN_CHAT_MODEL_SHA256; }

LocalModelDownloader::LocalModelDownloader() : LocalModelDownloader(Config{}) {}

LocalModelDownloader& LocalModelDownloader::shared() {
  static LocalModelDownloader instance;
  return instance;
}

LocalModelDownloader::LocalModelDownloader(Config config) : state_(std::make_shared<State>()) {
  auto& s = *state_;
  s.config = std::move(config);
  s.hub = s.config.hub ? s.config.hub : &QuillfernNotificationCenter::shared();
  s.clock = s.config.clock ? s.config.clock : currentClock();
  s.session = s.config.session ? s.config.session : CurlSession::shared();
  if (!s.config.isOnline) s.monitor = std::make_unique<NetworkMonitor>();

  // The loop wakes when the receiver changes; it reads the count itself.
  std::weak_ptr<State> weak = state_;
  // The observer belongs to State, so a strong capture here would form a cycle. Taking the mutex
  // keeps the notification from falling between the loop's check of the count and its sleep, where
  // it would be lost.
  s.observer->onChange([weak] {
    if (auto state = weak.lock()) {
      std::lock_guard lock(state->mutex);
      state->changed.notify_all();
    }
  });
  s.hub->addObserver(s.observer, s.observer->eventName());

  std::string base = s.config.downloadBase;
  if (base.empty()) base = UserData::shared().getString(kDownloadBaseKey).value_or("");
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string localPath;
  // Kept as a file URL, the form in which removeStaleModels compares paths.
  if (s.config.folder) {
    localPath = fileURL((std::filesystem::path(*s.config.folder) / kChatModelFileName).string());
  } else {
    localPath = applicationSupportPath(kChatModelFileName, true).value_or("");
  }
  LocalModelInfo model;
  model.name = std::string(kChatModelFileName);
  model.modelIdentifier = std::string(kModelIdentifier);
  // Trailing slashes are gone by now, so a base of "models//" gives "models/" and the name. An
  // empty base leaves this empty, and the loop then ends before fetching.
  model.remotePath = base.empty() ? std::string() : base + "/" + model.name;
  model.localPath = localPath;
  model.checksum =
      s.config.checksum.empty() ? std::string(configuredChecksum()) : s.config.checksum;
  s.modelList.push_back(std::move(model));

  // Started last, because the loop reads the list and the config at once. It captures the state
  // and not `this`.
  downloadLoopTask_ =
      std::jthread([state = state_](std::stop_token stop) { downloadLoop(state, stop); });
}

LocalModelDownloader::~LocalModelDownloader() {
  downloadLoopTask_.request_stop();
  {
    std::lock_guard lock(state_->mutex);
    state_->changed.notify_all();
  }
  if (downloadLoopTask_.joinable()) downloadLoopTask_.join();
}

// Runs until stopped, or returns early where no download is possible. No lock is held while it
// downloads, waits on the clock or posts, since callbacks and getters need the mutex.
void LocalModelDownloader::downloadLoop(std::shared_ptr<State> state, std::stop_token stop) {
  const auto canRun =
      state->config.canRun ? state->config.canRun : [] { return platform::canRunLocalModels(); };
  if (!canRun()) return;
  {
    // A model whose file cannot be proven, or that has nowhere to go, is never fetched:
    // without its digest any file would be loaded as the model.
    std::lock_guard lock(state->mutex);
    const auto& model = state->modelList.front();
    // The constructor fixed these values, so one check before the loop is enough; returning ends
    // the thread for good.
    if (!isSha256Hex(model.checksum) || model.localPath.empty() || model.remotePath.empty()) return;
  }
  while (!stop.stop_requested()) {
    // An offline round counts neither as a pass nor as a failure, so the wait does not grow.
    if (!state->online()) {
      state->clock->waitFor(kOfflineWait, stop);
      continue;
    }
    std::vector<LocalModelInfo> snapshot;
    {
      std::lock_guard lock(state->mutex);
      // Iterated as a copy because downloadModel locks the same non-recursive mutex.
      snapshot = state->modelList;
      ++state->passes;
    }
    bool newModel = false;
    bool allDone = true;
    for (std::size_t i = 0; i < snapshot.size() && !stop.stop_requested(); ++i) {
      if (finished(snapshot[i].status)) continue;
      const auto [succeeded, completed] = downloadModel(state, i, stop);
      if (!succeeded) allDone = false;
      if (completed) newModel = true;
    }
    if (stop.stop_requested()) return;
    // Once per pass, and only for a finished download: NoDownloadNeeded posts nothing. A failure
    // of another model does not hold it back.
    if (newModel) postEvent<events::NewInferenceModel>(*state->hub, std::string());
    if (!allDone) {
      // A connection lost during the pass explains the failure, so the growing wait is left alone.
      if (!state->online()) {
        state->clock->waitFor(kOfflineWait, stop);
        continue;
      }
      double wait = 0;
      {
        std::lock_guard lock(state->mutex);
        wait = state->failureWait;
        // The current value is used before it doubles: with a first wait of w, failures in a row
        // wait w, 2w, 4w, up to the longest.
        state->failureWait = std::min(state->failureWait * 2, kLongestFailureWait);
      }
      state->clock->waitFor(wait, stop);
      continue;
    }
    {
      std::lock_guard lock(state->mutex);
      state->failureWait = kFirstFailureWait;
    }
    // Only after a complete pass, so older model files stay until the listed ones are done.
    removeStaleModels(state);
    if (!waitForMissingModelNotification(state, stop)) return;
    {
      std::lock_guard lock(state->mutex);
      // Without this reset the next pass would skip every model as finished.
      for (auto& model : state->modelList) model.status = DownloadManagerStatus::NotStarted;
    }
  }
}

// Blocks until the download's last callback or a stop. Returns (succeeded, completed):
// DownloadComplete gives (true, true), NoDownloadNeeded (true, false), a failure or a stop (false,
// false).
std::pair<bool, bool> LocalModelDownloader::downloadModel(const std::shared_ptr<State>& state,
                                                          std::size_t index, std::stop_token stop) {
  LocalModelInfo model;
  {
    std::lock_guard lock(state->mutex);
    model = state->modelList[index];
  }
  struct Outcome {
    bool done = false;
    bool succeeded = true;
    bool completed = false;
  };
  // Shared with the callback, which may still write to it after a stop has ended the wait below.
  auto outcome = std::make_shared<Outcome>();
  auto manager =
      DownloadManager::create(model.remotePath, model.localPath, model.checksum, state->session);
  std::weak_ptr<State> weak = state;
  manager->start(
      [weak, index](DownloadManagerStatus status, std::optional<std::int64_t> written,
                    std::optional<std::int64_t> expected, double progress) {
        auto state = weak.lock();
        if (!state) return;
        {
          std::lock_guard lock(state->mutex);
          // The index stays valid because the list gets its entry in the constructor and never
          // changes size.
          auto& m = state->modelList[index];
          m.progress = progress;
          m.status = status;
          m.bytesWritten = written;
          m.bytesToWrite = expected;
        }
        updateDownloadStatus(state);
      },
      [weak, index, outcome, path = manager->localPath(),
       checksum = model.checksum](DownloadManagerStatus status) {
        // The answer writer loads only a file recorded as checked, so the record is written
        // (or dropped) before anyone hears of the outcome.
        if (path) {
          if (status == DownloadManagerStatus::DownloadComplete ||
              status == DownloadManagerStatus::NoDownloadNeeded) {
            recordVerifiedModel(*path, checksum);
          } else {
            forgetVerifiedModel(*path);
          }
        }
        // The record above needs only copied values, so it is kept up even when the state is gone.
        auto state = weak.lock();
        if (!state) return;
        {
          std::lock_guard lock(state->mutex);
          state->modelList[index].status = status;
          if (status == DownloadManagerStatus::DownloadFailed ||
              status == DownloadManagerStatus::VerificationFailed ||
              status == DownloadManagerStatus::DownloadCanceled) {
            outcome->succeeded = false;
          } else if (status == DownloadManagerStatus::DownloadComplete) {
            outcome->completed = true;
          }
        }
        // Takes the mutex itself, so it runs between the two locked scopes. `done` comes after it;
        // otherwise the loop could reset the statuses before the final one is read.
        updateDownloadStatus(state);
        std::lock_guard lock(state->mutex);
        ++state->finishedDownloads;
        outcome->done = true;
        state->changed.notify_all();
      });
  std::unique_lock lock(state->mutex);
  state->changed.wait(lock, stop, [&] { return outcome->done; });
  if (!outcome->done) return {false, false};
  return {outcome->succeeded, outcome->completed};
}

// Takes the summary now, on the calling thread, and publishes it later on the main queue.
void LocalModelDownloader::updateDownloadStatus(const std::shared_ptr<State>& state) {
  ModelDownloadStatus status;
  {
    std::lock_guard lock(state->mutex);
    status = ModelDownloadStatus::of(state->modelList);
  }
  postToMain([weak = std::weak_ptr<State>(state), status] {
    auto state = weak.lock();
    if (!state) return;
    std::vector<std::function<void()>> listeners;
    {
      std::lock_guard lock(state->mutex);
      state->downloadStatus = status;
      listeners = state->listeners;
    }
    // Called on a copy without the lock, so a listener may use the getters or add listeners.
    for (const auto& listener : listeners) listener();
  });
}

void LocalModelDownloader::removeStaleModels(const std::shared_ptr<State>& state) {
  std::filesystem::path folder;
  if (state->config.folder) {
    folder = *state->config.folder;
  } else if (auto data = platform::dataFolder()) {
    folder = *data;
  } else {
    return;
  }
  std::vector<std::string> keep;
  {
    std::lock_guard lock(state->mutex);
    for (const auto& model : state->modelList) keep.push_back(model.localPath);
  }
  // A folder that cannot be opened gives an empty range instead of an exception.
  std::error_code ec;
  // Only the entries of the folder itself: a link named *.gguf goes, never what it points to,
  // and no sub-folder is entered.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const auto& path = entry.path();
    if (path.extension() != ".gguf") continue;
    std::error_code typeError;
    // Does not follow links, so a link counts as a link whatever its target; a directory named
    // *.gguf is skipped.
    const auto status = entry.symlink_status(typeError);
    if (typeError ||
        !(std::filesystem::is_regular_file(status) || std::filesystem::is_symlink(status))) {
      continue;
    }
    if (std::find(keep.begin(), keep.end(), fileURL(path.string())) != keep.end()) continue;
    std::error_code removeError;
    std::filesystem::remove(path, removeError);
    // The record goes whether or not the removal succeeded.
    forgetVerifiedModel(path);
  }
}

// Returns false when a stop ends the wait without a post.
bool LocalModelDownloader::waitForMissingModelNotification(const std::shared_ptr<State>& state,
                                                           std::stop_token stop) {
  // Only a post that comes while the loop waits counts.
  std::unique_lock lock(state->mutex);
  const auto seen = state->observer->changeCount();
  // Set under the lock that covers the baseline count, so whoever reads true knows that a later
  // post will be noticed.
  state->waitingForMissingModel = true;
  const bool posted =
      state->changed.wait(lock, stop, [&] { return state->observer->changeCount() != seen; });
  state->waitingForMissingModel = false;
  return posted;
}

std::string LocalModelDownloader::statusText() const {
  std::lock_guard lock(state_->mutex);
  return modelDownloadStatusText(state_->downloadStatus, state_->modelList);
}

std::vector<LocalModelInfo> LocalModelDownloader::modelList() const {
  std::lock_guard lock(state_->mutex);
  return state_->modelList;
}

// Empty until the first status is published, and it can lag behind modelList() until the main
// queue has run.
std::optional<ModelDownloadStatus> LocalModelDownloader::downloadStatus() const {
  std::lock_guard lock(state_->mutex);
  return state_->downloadStatus;
}

void LocalModelDownloader::onStatusChange(std::function<void()> listener) {
  std::lock_guard lock(state_->mutex);
  state_->listeners.push_back(std::move(listener));
}

// During a wait after a failure this is already the following, doubled value.
double LocalModelDownloader::nextFailureWait() const {
  std::lock_guard lock(state_->mutex);
  return state_->failureWait;
}

int LocalModelDownloader::passes() const {
  std::lock_guard lock(state_->mutex);
  return state_->passes;
}

}  // namespace quillfern

namespace quillfern {

// Counts last callbacks of any outcome, failures included.
int LocalModelDownloader::finishedDownloads() const {
  std::lock_guard lock(state_->mutex);
  return state_->finishedDownloads;
}

bool LocalModelDownloader::waitsForMissingModel() const {
  std::lock_guard lock(state_->mutex);
  return state_->waitingForMissingModel;
}

}  // namespace quillfern
