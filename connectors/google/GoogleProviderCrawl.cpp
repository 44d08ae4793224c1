// One pass of the Google connector over every linked Google account: the first-pass
// preemption, the due sources, the token, the registry's bookkeeping and the "Crawling" notice,
// around the sources' own listings and fetch loops.
#include <algorithm>

#include "connectors/google/GooglePendingRows.h"
#include "connectors/google/GoogleProvider.h"
#include "core/EventPayloads.h"
#include "runtime/UrlHelpers.h"
#include "sync/FirstPassTurn.h"

namespace quillfern::google {

namespace {

constexpr const char* kCrawlingText = "Crawling Google account: ";

std::string_view sourceKind(std::int64_t source) {
  switch (source) {
    case 0:
      return SyncCrawler::kMail.name;
    case 1:
    case 2:
      return SyncCrawler::kDoc.name;
    case 3:
      return SyncCrawler::kCalendar.name;
    default:
      return {};
  }
}

// Keeps the failure counts of the sources apart; Drive files and documents share a table.
std::string sourceKey(const std::string& accountID, std::int64_t source) {
  return std::string(GoogleProvider::kProviderName) + ":" + accountID + ":" +
         (source == 0   ? "mail"
          : source == 3 ? "calendar"
                        : "files");
}

}  // namespace

bool GoogleProvider::sourceShouldStop() const {
  return shouldStop() || (newAccountArrived() && !initialCrawlPending_);
}

int GoogleProvider::failingPasses(const std::string& accountID, std::int64_t source,
                                  const std::string& itemID) const {
  return fetchLoop_.failingPasses(sourceKey(accountID, source), itemID);
}

FetchLoop::Source GoogleProvider::pendingSource(
    const std::string& accountID, std::int64_t source,
    std::function<FetchedAhead(const std::string&)> fetch) {
  const std::string table = source == 0 ? "GoogleMail" : "GoogleFile";
  FetchLoop::Source s;
  s.key = sourceKey(accountID, source);
  s.account = accountID;
  auto rows = std::make_shared<GooglePendingRows>(store_, table, accountID, kPending);
  s.nextPending = [rows](const std::unordered_set<std::string>& tried) {
    return rows->next(tried);
  };
  s.fetchAhead = std::move(fetch);
  s.prepare = embeddingAhead(llmHandler_);
  s.writeTogether = writingTogether(store_);
  s.aheadTogether = vectorsTogether(llmHandler_);
  s.markUnreadable = [this, accountID, source](const std::string& id) {
    analytics_->logDebugMessage(LogLevel::error,
                                "Google item failed in three passes, marked unreadable");
    store_->setStatus(kProviderName, accountID, id, source == 0 ? 0 : 1, kUnreadable);
  };
  s.shouldStop = [this] { return sourceShouldStop(); };
  s.stillPending = [this, table, accountID](const std::string& id) {
    return !store_
                ->queryStrings(
                    "SELECT id FROM " + table + " WHERE account = ? AND id = ? AND status = ?",
                    {accountID, id, kPending})
                .empty();
  };
  s.onFetched = [this, accountID](const std::string&) { clearPermissionAlerts(accountID); };
  return s;
}

void GoogleProvider::crawlPass() {
  const auto accounts = registry_->serviceIDsWithCode(kServiceCode);
  for (const auto& accountID : accounts) {
    if (shouldStop()) return;
    const auto turn = firstPassTurn(*registry_, accountID);
    if (turn.waits) continue;
    const auto& service = turn.service;

    const auto refreshToken = keychain_->loadTextToken(accountID);
    if (!refreshToken) {
      alerts().raiseServiceAlert(accountID, "", AlertType::permissionError,
                                 AlertUrgency::informational, 0);
      continue;
    }
    const std::string displayName = service ? service->serviceDisplayName : std::string();

    std::vector<std::int64_t> due;
    for (const auto source : service ? service->configuredSources : std::vector<std::int64_t>{}) {
      const auto kind = sourceKind(source);
      if (!kind.empty() && syncCrawler().isCrawlDue(kind, accountID)) due.push_back(source);
    }
    if (due.empty()) continue;

    currentlyCrawlingID_ = Uuid::parse(accountID);
    const auto refreshed = refreshAccessToken(accountID, *refreshToken);
    // A pause or removal cancels the refresh: that says nothing about the account's grant.
    if (shouldStop()) return;
    if (refreshed.accessToken.empty()) {
      // A fault of the moment raised the network alert; only a refusal asks for a sign-in.
      if (!refreshed.transient)
        alerts().raiseServiceAlert(accountID, "", AlertType::permissionError,
                                   AlertUrgency::informational, 0);
      // A refusal concerns this account alone; no reply at all means the network is gone, and
      // the accounts after it wait for the next cycle.
      if (refreshed.answered) continue;
      return;
    }
    crawlAccount(accountID, refreshed.accessToken, due, displayName);
  }
}

void GoogleProvider::crawlAccount(const std::string& accountID, const std::string& accessToken,
                                  const std::vector<std::int64_t>& dueSources,
                                  const std::string& displayName) {
  if (currentlyCrawlingID_) registry_->setServiceStatus(*currentlyCrawlingID_, 0);
  const auto now = static_cast<std::int32_t>(clock().nowSeconds());
  registry_->recordServiceCrawlTime(accountID, true, now, true);
  beginAccountPass();
  initialCrawlPending_ = registry_->isInitialCrawlPending(accountID);
  filesTried_.clear();
  documentsRunInPass_ = false;
  purgeMarkedRecords(accountID);

  passAccount_ = accountID;
  refreshedInPass_ = false;
  adoptAccessToken(accessToken);
  alerts().raiseServiceAlert(accountID, kCrawlingText + displayName, AlertType::wip,
                             AlertUrgency::informational, 0);

  bool success = true;
  bool documentsFaulted = false;
  for (const auto source : dueSources) {
    switch (source) {
      case 0:
        success = crawlMail(accountID) && success;
        break;
      case 1:
      case 2:
        // Both document sources in one crawl; when both are due the second finds every
        // listed file unchanged. After a fault of the moment nothing more goes out to them.
        if (documentsFaulted) break;
        if (crawlDocuments(accountID, initialCrawlPending_)) {
          syncCrawler().stamp(SyncCrawler::kDoc.name, accountID);
        } else {
          success = false;
          documentsFaulted = transientInSource_;
        }
        break;
      case 3:
        // A calendar failure leaves the account's pass as it is.
        crawlCalendars(accountID);
        break;
      default:
        break;
    }
  }

  if (initialCrawlPending_) {
    registry_->setInitialCrawlFinished(accountID, success, false);
  } else {
    registry_->recordServiceCrawlTime(accountID, false,
                                      static_cast<std::int32_t>(clock().nowSeconds()), success);
  }
  postEvent<events::ClearAlerts>(hub(), AlertClear{AlertType::wip, accountID});
  passAccount_.clear();
}

}  // namespace quillfern::google
