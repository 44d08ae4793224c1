// The local connector's crawl pass (crawler task): its steps in order, the crawl times it
// records for the account, and the folder alerts it raises once a walk is complete.
#include <algorithm>

#include "core/EventPayloads.h"
#include "core/LocalAccount.h"
#include "sync/LocalProvider.h"
#include "sync/LocalProviderDetail.h"

namespace quillfern {

// ---- The crawl (crawler task)

bool LocalProvider::walkShouldStop() const {
  // The application's stop flag too: a long first crawl must not hold up quitting.
  return shouldStop() || newAccountArrived() ||
         (llmHandler_ && llmHandler_->shutdownInProgress.load());
}

std::set<std::string> LocalProvider::configuredLocalPaths() const {
  std::set<std::string> allowed;
  for (const auto& service : registry_->loadServices()) {
    if (service.serviceCode != 0) continue;
    for (const auto& path : service.userConfiguredSources) {
      allowed.insert(path);
      allowed.insert(path + "/");
    }
  }
  return allowed;
}

std::uint64_t LocalProvider::maxFileBytes() const {
  auto megabytes = userData_.getInt("maxFileSize").value_or(0);
  if (megabytes <= 0) megabytes = kDefaultMaxFileSizeMB;
  return static_cast<std::uint64_t>(megabytes) * 1024 * 1024;
}

void LocalProvider::logError(std::string_view message) const {
  analytics_->logDebugMessage(LogLevel::error, message);
}

void LocalProvider::crawlPass() {
  const auto account = registry_->localService();
  if (!account) return;
  const std::string idText = account->idText();
  if (timings_) timings_->beginPass();
  // Due at every cycle of the crawler loop, so that a new file, a new folder or a new account
  // is found within one cycle: a pass over unchanged folders costs a row lookup per file.
  // Such a pass records no crawl times either, since they would be the settings file's only
  // change every 30 s: the times are recorded by a pass that has files to read, and by every
  // pass until the account has both.
  const auto startedAt = static_cast<std::int32_t>(clock().nowSeconds());
  bool timesRecorded = false;
  const auto recordStart = [&] {
    if (timesRecorded) return;
    registry_->recordServiceCrawlTime(idText, true, startedAt, true);
    timesRecorded = true;
  };
  beginAccountPass();
  initialCrawlPending_ = registry_->isInitialCrawlPending(idText);
  if (initialCrawlPending_ || !account->lastCrawlStartTime || !account->lastCrawlEndTime)
    recordStart();
  alerts().raiseServiceAlert(kLocalAccountId, kRetrievingText, AlertType::wip,
                             AlertUrgency::informational, kRetrievingExpires);

  fileIDs_.clear();
  visitedFolders_.clear();
  folderStates_.clear();
  problemFolders_.clear();
  grantRoots_.clear();
  walkStopped_ = false;
  canCrawlImages_ = userData_.getBool("canCrawlImages").value_or(false);
  maxBytes_ = maxFileBytes();
  removeMarkedFiles();
  syncCrawler().doc[idText] = clock().now();

  const auto allowed = configuredLocalPaths();
  std::vector<PendingFile> pending;
  {
    local_provider::Span walk(timings_ ? &timings_->walk : nullptr);
    if (timings_) timings_->mark(&LocalCrawlTimings::walkBegan);
    walkGrantedFolders(allowed, pending);
    if (timings_) timings_->mark(&LocalCrawlTimings::walkEnded);
  }
  if (!pending.empty()) recordStart();
  processPending(pending);
  const bool complete = !walkStopped_ && !shouldStop() && !newAccountArrived();
  removeDeletedFiles();
  if (complete) reportFolderProblems();

  if (timesRecorded) {
    registry_->recordServiceCrawlTime(idText, false,
                                      static_cast<std::int32_t>(clock().nowSeconds()), true);
  }
  if (initialCrawlPending_) registry_->setInitialCrawlFinished(idText, true, false);
  postEvent<events::ClearAlerts>(hub(), AlertClear{AlertType::wip, std::string(kLocalAccountId)});
  if (timings_) timings_->mark(&LocalCrawlTimings::passEnded);
}

void LocalProvider::reportFolderProblems() {
  std::lock_guard lock(reportedMutex_);
  // One that is fine again takes its alert along: the alerts of the account go, and those of
  // the folders still in trouble come back.
  const bool recovered =
      std::any_of(reportedFolders_.begin(), reportedFolders_.end(), [&](const auto& reported) {
        const auto now = problemFolders_.find(reported.first);
        return now == problemFolders_.end() || now->second != reported.second;
      });
  if (recovered) {
    postEvent<events::ClearAlerts>(
        hub(), AlertClear{AlertType::readFailure, std::string(kLocalAccountId)});
    reportedFolders_.clear();
  }
  for (const auto& [number, path] : problemFolders_) {
    if (!reportedFolders_.emplace(number, path).second) continue;
    alerts().raiseServiceAlert(kLocalAccountId, kUnreadableFolderText + path,
                               AlertType::readFailure, AlertUrgency::low, 0);
  }
}

}  // namespace quillfern
