// The Microsoft crawl driver: one pass over the linked accounts, each crawled when it may be
// (first passes go first) and when a source is due, with the token the silent sign-in gives.
#include <algorithm>

#include "connectors/microsoft/MicrosoftProvider.h"
#include "core/EventPayloads.h"
#include "sync/FirstPassTurn.h"

namespace quillfern::microsoft {

namespace {

// The due-rule key of a source; sources without a crawl here have none.
std::optional<std::string_view> keyOf(std::int64_t source) {
  switch (source) {
    case 0:
      return SyncCrawler::kMail.name;
    case 1:
      return SyncCrawler::kDoc.name;
    case 2:
      return SyncCrawler::kCalendar.name;
    default:
      return std::nullopt;
  }
}

}  // namespace

// An account that returns endPass leaves the accounts after it unvisited in this pass; next moves
// on to the following one.
void MicrosoftProvider::crawlPass() {
  for (const auto& accountID : registry().serviceIDsWithCode(kServiceCode)) {
    if (shouldStop()) return;
    if (crawlAccount(accountID) == AccountOutcome::endPass) return;
  }
}

// Reads initialCrawlPending_, so crawlAccount must set that flag for the account before any of its
// source loops start.
bool MicrosoftProvider::sourceMayGoOn() const {
  return !shouldStop() && (!newAccountArrived() || initialCrawlPending_);
}

MicrosoftProvider::AccountOutcome MicrosoftProvider::crawlAccount(const std::string& accountID) {
  const auto id = Uuid::parse(accountID);
  if (!id) return AccountOutcome::next;
  if (firstPassTurn(registry(), accountID).waits) return AccountOutcome::next;
  auto service = registry().findService(*id);
  if (!service) return AccountOutcome::next;
  const std::string displayName = service->serviceDisplayName;

  // Sources without a key are skipped even when configured: with sources 0, 2 and 5, only 0 and 2
  // can become due.
  std::vector<std::int64_t> due;
  for (const auto source : service->configuredSources) {
    const auto key = keyOf(source);
    if (key && syncCrawler().isCrawlDue(*key, accountID)) due.push_back(source);
  }
  if (due.empty()) return AccountOutcome::next;

  // The application must match the account before its token is opened below, since legacy accounts
  // were linked with the other one.
  const auto legacy = legacyServiceIDs();
  configureMSALApplication(std::find(legacy.begin(), legacy.end(), accountID) != legacy.end());
  if (!applicationContext()) return AccountOutcome::next;
  currentlyCrawlingID_ = *id;

  auto token = openAccountToken(*id, accountID, displayName, "Microsoft");
  if (!token) return token.error().endPass ? AccountOutcome::endPass : AccountOutcome::next;
  beginAccountPass();
  initialCrawlPending_ = registry().isInitialCrawlPending(accountID);
  // Runs before the sources, so that mail rows an interrupted indexing left at status 7 are
  // pending again when crawlMail looks for work.
  purgeMarkedRecords(accountID);
  graphToken_ = std::move(*token);
  alerts().raiseServiceAlert(accountID, "Crawling Microsoft account: " + displayName,
                             AlertType::wip, AlertUrgency::informational, 0);

  // Only mail and files can clear this flag. With mail failing and files succeeding it ends false,
  // and a later success does not set it back.
  bool complete = true;
  for (const auto source : due) {
    if (source == 0) {
      if (!crawlMail(accountID)) complete = false;
    } else if (source == 1) {
      if (!crawlFiles(accountID)) complete = false;
    } else if (source == 2) {
      // Stamped before the crawl, so a calendar pass that fails still counts for the due rule;
      // crawlFiles stamps its own source only once it has succeeded.
      syncCrawler().stamp(SyncCrawler::kCalendar.name, accountID);
      crawlCalendars(accountID, initialCrawlPending_);
    }
  }

  if (initialCrawlPending_) {
    registry().setInitialCrawlFinished(accountID, complete, false);
  } else {
    registry().recordServiceCrawlTime(accountID, false, 0, complete);
  }
  // Pairs with the alert raised above; every earlier return comes before that alert, so none
  // leaves it showing.
  postEvent<events::ClearAlerts>(hub(), AlertClear{AlertType::wip, accountID});
  return AccountOutcome::next;
}

}  // namespace quillfern::microsoft
